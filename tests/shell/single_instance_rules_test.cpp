// Which running processes count as this application's other instances, and which of them make
// way for a copy that starts: the rules alone, on lists of processes made here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/single_instance.h"

namespace tolvin {
namespace {

std::vector<pid_t> pids(const std::vector<ProcessIdentity>& processes) {
  std::vector<pid_t> result;
  for (const auto& p : processes) result.push_back(p.pid);
  return result;
}

// Only the same program by its path counts, whatever else the list holds: a program of the
// same name installed elsewhere, and the command-line tools of this one, are left alone.
TEST(OtherInstances, TheSameProgramByPathWithoutArguments) {
  const ProcessIdentity self{100, 5000, "/opt/one/Tolvin.app/Contents/Linux/tolvin", {}};
  const std::vector<ProcessIdentity> running = {
      self,
      {101, 4000, self.executable, {}},
      {102, 4000, "/opt/other/Tolvin.app/Contents/Linux/tolvin", {}},
      {103, 4000, self.executable, {"--headless"}},
      {104, 4000, self.executable, {"pair", "--server", "https://t.example"}},
      {105, 6000, self.executable, {}},
  };
  EXPECT_EQ(pids(otherInstances(self, running)), (std::vector<pid_t>{101, 105}));
}

// Only the same user's copies count: `sudo tolvin` (root) leaves every user's Tolvin running,
// and a user's copy never counts root's or another user's.
TEST(OtherInstances, OnlyTheSameUsersCopies) {
  const std::filesystem::path program = "/opt/tolvin/Tolvin.app/Contents/Linux/tolvin";
  const std::vector<ProcessIdentity> running = {
      {200, 100, program, {}, 0},    {201, 100, program, {}, 1000}, {202, 100, program, {}, 1001},
      {203, 100, program, {}, 1000}, {204, 100, program, {}, 0},
  };
  struct Case {
    const char* what;
    ProcessIdentity self;
    std::vector<pid_t> others;
  };
  const Case cases[] = {
      {"root", {300, 500, program, {}, 0}, {200, 204}},
      {"a user", {301, 500, program, {}, 1000}, {201, 203}},
      {"a user with no other copy", {302, 500, program, {}, 1002}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pids(otherInstances(c.self, running)), c.others);
    EXPECT_EQ(pids(startedEarlier(c.self, otherInstances(c.self, running))), c.others);
  }
}

// Two copies started together agree on which one is the older: only a copy that started
// strictly before is asked to quit, by start time and, within one clock tick, by pid.
TEST(StartedEarlier, OnlyCopiesStartedStrictlyBefore) {
  const ProcessIdentity self{500, 9000, "/a/tolvin", {}};
  struct Case {
    const char* what;
    ProcessIdentity other;
    bool older;
  };
  const Case cases[] = {
      {"an earlier start", {900, 8999, "/a/tolvin", {}}, true},
      {"a later start", {100, 9001, "/a/tolvin", {}}, false},
      {"the same tick, a lower pid", {499, 9000, "/a/tolvin", {}}, true},
      {"the same tick, a higher pid", {501, 9000, "/a/tolvin", {}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(startedBefore(c.other, self), c.older);
    EXPECT_EQ(startedBefore(self, c.other), !c.older) << "both copies must agree";
    EXPECT_EQ(startedEarlier(self, {c.other}).size(), c.older ? 1u : 0u);
  }
  EXPECT_TRUE(startedEarlier(self, {self}).empty());
}

}  // namespace
}  // namespace tolvin
