/*
 * Checks when UpdateTriggers looks for updates and for a replaced bundle, using fake timers so
 * that twelve hours pass at once. The hooks record the fake time of each check, and a log of steps
 * shows their order. The tray and focus paths are called directly, without start, so no timer adds
 * to their log.
 */
#include "shell/update_triggers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_timers.h"

namespace tolvin {
namespace {
using namespace std::chrono_literals;
using Times = std::vector<std::chrono::milliseconds>;

class UpdateTriggersTest : public ::testing::Test {
 protected:
  std::unique_ptr<UpdateTriggers> make() {
    return std::make_unique<UpdateTriggers>(
        UpdateTriggerHooks{.after = timers_.schedule(),
                           .checkQuietly = [this] { checks_.push_back(timers_.now()); },
                           .relaunchIfReplaced =
                               [this] {
                                 // Recorded twice: the time for the schedule test, the text for
                                 // the order of steps. The result tells the triggers whether the
                                 // app is already quitting.
                                 replacedChecks_.push_back(timers_.now());
                                 log_.push_back("replaced-bundle check");
                                 return quitting_;
                               },
                           .showMain = [this] { log_.push_back("show window"); }});
  }

  testing::FakeTimers timers_;
  Times checks_;
  Times replacedChecks_;
  std::vector<std::string> log_;
  bool quitting_ = false;
};

TEST_F(UpdateTriggersTest, ChecksAfterEightSecondsThenEverySixHoursAndForANewerBundleEveryMinute) {
  const auto triggers = make();
  triggers->start();
  timers_.advance(7999ms);
  EXPECT_TRUE(checks_.empty());
  timers_.advance(1ms);
  EXPECT_EQ(checks_, Times{8s});
  // Eight seconds have passed, so this lands exactly on 43200 s. The six-hour checks count from
  // start, not from the first check: 21600 s, not 21608 s.
  timers_.advance(2 * kUpdateCheckPeriod - 8s);
  EXPECT_EQ(checks_, (Times{8s, 21600s, 43200s}));
  // One check a minute over 43200 s gives 43200 / 60 = 720, the last falling on the final instant.
  ASSERT_EQ(replacedChecks_.size(), 720u);
  for (std::size_t i = 0; i < replacedChecks_.size(); ++i)
    EXPECT_EQ(replacedChecks_[i], (i + 1) * kReplacedBundlePeriod) << i;
}

TEST_F(UpdateTriggersTest, NothingRunsOnceTheTriggersAreGone) {
  // The temporary pointer destroys the triggers at the end of this statement, before any time
  // passes.
  make()->start();
  timers_.advance(2 * kUpdateCheckPeriod);
  EXPECT_TRUE(checks_.empty());
  EXPECT_TRUE(replacedChecks_.empty());
  EXPECT_EQ(timers_.pending(), 0u);
}

TEST_F(UpdateTriggersTest, TheTrayAndTheFocusLookForANewerBundleFirst) {
  struct Case {
    const char* what;
    bool quitting;
    bool tray;  // a click on the tray icon, else the window gaining the focus
    bool shown;
    std::vector<std::string> log;
  };
  // When the bundle check reports quitting, reopen returns false and shows no window. Gaining the
  // focus never shows one, and shown is compared only in the tray rows.
  const Case cases[] = {
      {"tray", false, true, true, {"replaced-bundle check", "show window"}},
      {"tray while quitting for a newer bundle", true, true, false, {"replaced-bundle check"}},
      {"focus", false, false, false, {"replaced-bundle check"}},
      {"focus while quitting for a newer bundle", true, false, false, {"replaced-bundle check"}},
  };
  for (const Case& c : cases) {
    log_.clear();
    quitting_ = c.quitting;
    const auto triggers = make();
    if (c.tray) {
      EXPECT_EQ(triggers->reopen(), c.shown) << c.what;
    } else {
      triggers->becameActive();
    }
    EXPECT_EQ(log_, c.log) << c.what;
  }
}

}  // namespace
}  // namespace tolvin
