// The tests' main ends what a test leaves running: a test program whose first test starts a
// child and, through a parent that has ended, a grandchild in a session of its own, then fails
// at an assertion. Its next test finds them gone, and nothing of them outlives it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/processes.h"
#include "platform/subprocess.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

TEST(TestChildrenTest, WhatAFailedTestLeftRunningEndsWithIt) {
  testing::TempDir dir;
  const auto pids = dir.path() / "pids";
  std::string output;
  const auto leaver =
      Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin-test-leaver",
                         .environment = environmentWith({{"TOLVIN_LEFT_PIDS", pids.string()}}),
                         .onOutput = [&](std::string_view s) { output += s; },
                         .onErrorOutput = [&](std::string_view s) { output += s; }});
  const auto status = leaver->waitFor(std::chrono::seconds(60));
  ASSERT_TRUE(status) << output;
  leaver->waitForOutput(std::chrono::seconds(5));
  EXPECT_EQ(status->code, 1) << output;  // the first test failed, on purpose
  EXPECT_NE(output.find("[  FAILED  ] LeavingTest.StartsProcessesAndFailsBeforeEndingThem"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("[       OK ] LeavingTest.FindsThemGoneInTheNextTest"), std::string::npos)
      << output;
  std::ifstream in(pids);
  int count = 0;
  for (pid_t pid = 0; in >> pid; ++count) {
    const auto process = processIdentity(pid);
    EXPECT_FALSE(process && process->executable.filename() == "tolvin-test-idle")
        << pid << " still runs";
  }
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace tolvin
