/*
 * Drives the permission prompt on a fake clock and checks exactly when its window appears. The
 * hooks read the fixture's fields when called, and both the current time and the delayed calls
 * come from one FakeTimers, so advancing it moves the prompt's clock and fires what the prompt
 * scheduled. A reported missing permission is held to a gap since the last showing, while the
 * launch prompt waits two seconds and ignores that gap. Both move the last prompt time, which the
 * next gap is measured from.
 */
#include "shell/permission_prompt.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fakes/fake_timers.h"

namespace tolvin {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The clock starts at its epoch, so "never shown" cannot pass for "shown at time zero".
class PermissionPromptTest : public ::testing::Test {
 protected:
  // The hooks capture the fixture, so a prompt must not outlive it; the tests hold theirs in local
  // variables.
  std::unique_ptr<PermissionPrompt> makePrompt() {
    return std::make_unique<PermissionPrompt>(
        PermissionPromptHooks{.isVisible = [this] { return visible_; },
                              .show = [this] { shownAt_.push_back(timers_.now()); },
                              .now = [this] { return Clock::time_point(timers_.now()); },
                              .after = timers_.schedule()});
  }
  // Takes a time since the epoch, not a step, so it must not lie before the current time.
  // Repeating a time advances by zero.
  void advanceTo(std::chrono::milliseconds at) { timers_.advance(at - timers_.now()); }

  testing::FakeTimers timers_;
  bool visible_ = false;
  std::vector<std::chrono::milliseconds> shownAt_;
};

TEST_F(PermissionPromptTest, FailedActionsShowTheWindowAtMostOncePerTenMinutesAndNeverOverItself) {
  struct Step {
    std::chrono::milliseconds at;
    bool visible;
    bool shows;
  };
  // After the showing at 0, 600001 ms is the first time past the gap. At 1300s only visibility
  // blocks the prompt, and the retry at the same instant shows it. The last step is 600001 ms
  // after that, so again only visibility stops it.
  const Step steps[] = {
      {0ms, false, true},          // the first failure: the last prompt is the distant past
      {1s, false, false},          //
      {600s, false, false},        // exactly ten minutes is not more than ten minutes
      {600001ms, false, true},     //
      {1300s, true, false},        // already on screen: nothing, and the time is not taken
      {1300s, false, true},        //
      {1900s + 1ms, true, false},  //
  };
  auto prompt = makePrompt();
  EXPECT_FALSE(prompt->lastPrompt());
  std::vector<std::chrono::milliseconds> expected;
  for (const auto& step : steps) {
    advanceTo(step.at);
    visible_ = step.visible;
    prompt->permissionMissing();
    if (step.shows) expected.push_back(step.at);
    EXPECT_EQ(shownAt_, expected) << "at " << step.at.count() << " ms";
  }
  EXPECT_EQ(prompt->lastPrompt(), Clock::time_point(1300s));
}

TEST_F(PermissionPromptTest, LaunchPromptComesTwoSecondsAfterTheWindowOnlyForAPairedRunningAgent) {
  struct Case {
    bool hasToken, paused, permissionsOK, prompts;
  };
  const Case cases[] = {
      {true, false, false, true},
      {false, false, false, false},
      {true, true, false, false},
      {true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "token " << c.hasToken << ", paused " << c.paused
                                      << ", permissions " << c.permissionsOK);
    shownAt_.clear();
    auto prompt = makePrompt();
    // The clock runs on between cases, starting them at 0, 2, 4 and 6 seconds, so the due time is
    // taken relative to this.
    const auto shownAt = timers_.now();
    prompt->windowShown(c.hasToken, c.paused, c.permissionsOK);
    timers_.advance(1999ms);
    EXPECT_TRUE(shownAt_.empty());
    timers_.advance(1ms);
    if (c.prompts) {
      EXPECT_EQ(shownAt_, std::vector{shownAt + 2s});
      EXPECT_EQ(prompt->lastPrompt(), Clock::time_point(shownAt + 2s));
    } else {
      EXPECT_TRUE(shownAt_.empty());
      EXPECT_FALSE(prompt->lastPrompt());
    }
    // A timer left behind would fire during a later case and add to its showings.
    EXPECT_EQ(timers_.pending(), 0u);
  }
}

TEST_F(PermissionPromptTest, LaunchPromptIgnoresTheGapAndStartsItAfresh) {
  auto prompt = makePrompt();
  prompt->permissionMissing();  // at 0: shown
  advanceTo(1s);
  prompt->windowShown(true, false, false);
  prompt->windowShown(true, false, false);  // only the first showing counts
  advanceTo(10s);
  EXPECT_EQ(shownAt_, (std::vector<std::chrono::milliseconds>{0ms, 3s}));
  // Exactly 600s after the launch prompt at 3s, but 603s after the first one: a gap still counted
  // from 0 would show the window here.
  advanceTo(603s);
  prompt->permissionMissing();  // ten minutes after the launch prompt, not after the first
  EXPECT_EQ(shownAt_.size(), 2u);
  advanceTo(603001ms);
  prompt->permissionMissing();
  EXPECT_EQ(shownAt_.back(), 603001ms);
}

TEST_F(PermissionPromptTest, LaunchPromptDueAfterThePromptIsGoneDoesNothing) {
  auto prompt = makePrompt();
  prompt->windowShown(true, false, false);
  // The timers outlive the prompt, so the advance passes the due time with the prompt already
  // destroyed.
  prompt.reset();
  timers_.advance(5s);
  EXPECT_TRUE(shownAt_.empty());
}

}  // namespace
}  // namespace tolvin
