#pragma once

namespace tolvin::testing {

// Makes the processes a test starts end with the test, whatever way it ends (a failed
// assertion returns early and drops the handles of the processes it started, and the
// platform's Subprocess never ends a child whose handle is dropped). After each test, and at
// the end of the program, every child of this process that the test left running is killed,
// and so is whatever those children started: this process is their subreaper, so a program
// started in a session of its own (an application that relaunches itself) comes back to it
// when its parent dies. WebKit's helper processes, which serve every web view of the process,
// are left to WebKit. Call once, before the tests run.
void endChildrenWithEachTest();

}  // namespace tolvin::testing
