#pragma once

namespace tolvin {

// The desktop application ends with its X server (the session ended, Xvfb was stopped): an
// agent that outlived it would reconnect to whatever server comes up next on the same display
// (the next person to log in) and act there with no banner to show it and no Stop button.
// The process leaves at once, with one line on stderr and status 0: the poll thread may be in
// the middle of a request, and nothing of it needs saving. Call once, after gtk_init.
void quitWhenDisplayGoes();

}  // namespace tolvin
