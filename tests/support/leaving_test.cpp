// A test program run by the test of the tests' main: its first test starts processes, one of
// them in a session of its own whose parent has ended (as an application relaunching itself
// leaves it), writes their pids to the file named by TOLVIN_LEFT_PIDS and fails before ending
// them; the next test, in the same process, expects them gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/processes.h"
#include "platform/subprocess.h"

namespace tolvin {
namespace {

const std::string kIdle = std::string(TOLVIN_BIN_DIR) + "/tolvin-test-idle";

TEST(LeavingTest, StartsProcessesAndFailsBeforeEndingThem) {
  const auto child = Subprocess::spawn({.executable = kIdle});
  std::string grandchild;
  const auto parent = Subprocess::spawn({.executable = "/bin/sh",
                                         .args = {"-c", "\"$0\" >/dev/null 2>&1 & echo $!", kIdle},
                                         .newSession = true,
                                         .onOutput = [&](std::string_view s) { grandchild += s; }});
  ASSERT_EQ(parent->wait().code, 0);
  ASSERT_TRUE(parent->waitForOutput(std::chrono::seconds(10)));
  std::ofstream(std::getenv("TOLVIN_LEFT_PIDS")) << child->pid() << "\n" << grandchild;
  FAIL() << "left running on purpose";
}

TEST(LeavingTest, FindsThemGoneInTheNextTest) {
  std::ifstream pids(std::getenv("TOLVIN_LEFT_PIDS"));
  int count = 0;
  for (pid_t pid = 0; pids >> pid; ++count) {
    const auto process = processIdentity(pid);
    EXPECT_FALSE(process && process->executable.filename() == "tolvin-test-idle") << pid;
  }
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace tolvin
