// The permissions window's behaviour on a recording surface, fake checks and a fake clock.
#include "onboarding/permissions_controller.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "core/prefs.h"
#include "fakes/fake_notifier.h"
#include "fakes/fake_sleeper.h"
#include "fakes/fake_timers.h"
#include "fakes/fake_workspace.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using K = PermissionKind;

// Stands in for the real window and counts each call, so a test can tell a skipped refresh from
// one that drew the same rows again. Its visibility follows present and close alone; build does
// not show anything.
class RecordingSurface final : public PermissionsSurface {
 public:
  void build() override { ++builds; }
  void showRow(PermissionKind kind, const RowLook& look) override {
    rows[kind] = look;
    // One refresh draws the three rows, so the tests below read this count in steps of three.
    ++rowUpdates;
  }
  void present() override {
    ++presents;
    shown = true;
  }
  void close() override {
    ++closes;
    shown = false;
  }
  bool visible() const override { return shown; }
  void explain(PermissionKind kind, const std::string& text) override {
    explained.emplace_back(kind, text);
  }

  // Uses at, which throws for a row that was never shown, where rows[kind] would quietly add an
  // empty look.
  std::string status(PermissionKind kind) const { return rows.at(kind).status; }

  int builds = 0, presents = 0, closes = 0, rowUpdates = 0;
  bool shown = false;
  std::map<PermissionKind, RowLook> rows;
  std::vector<std::pair<PermissionKind, std::string>> explained;
};

// Keeps each answer until the test gives it, as a server on the bus answers later.
class LateNotifier final : public Notifier {
 public:
  void show(const NotificationRequest&) override {}
  void close(const std::string&) override {}
  void requestAuthorization(std::function<void(bool)> done) override {
    waiting.push_back(std::move(done));
  }
  void setOnClick(std::function<void(std::optional<std::string>)>) override {}
  void answer(bool granted) {
    // The list is moved out before the callbacks run, because an answer can lead to a refresh that
    // asks again. The new question lands in the emptied list and waits for the next answer call
    // instead of growing the vector being looped over.
    auto calls = std::move(waiting);
    for (auto& done : calls) done(granted);
  }
  std::vector<std::function<void(bool)>> waiting;
};

class PermissionsControllerTest : public ::testing::Test {
 protected:
  // Every controller made here shares the fixture's surface, permissions, prefs and clock, and
  // only the notifier differs. Counts on the surface therefore run on from one controller to the
  // next within a test.
  std::unique_ptr<PermissionsController> make(Notifier& notifier) {
    auto controller = std::make_unique<PermissionsController>(
        surface_, PermissionsDeps{permissions_, notifier, prefs_, timers_.schedule(),
                                  [this](PermissionKind kind) {
                                    opened_.push_back(kind);
                                    // Notes how many input checks had been made at the moment of
                                    // opening, which is how a later test proves that the check
                                    // comes first.
                                    inputChecksAtOpen_.push_back(permissions_.inputChecks);
                                    return settingsProgram_;
                                  }});
    controller->setOnAllGranted([this] { ++allGranted_; });
    return controller;
  }
  void tick() { timers_.advance(kPermissionsRefreshInterval); }

  testing::TempDir dir_;
  testing::FakeSleeper sleeper_;
  Prefs prefs_{dir_.path() / "settings.json", sleeper_};
  testing::FakePermissions permissions_;
  testing::FakeNotifier notifier_;  // answers at once: a server is there
  testing::FakeTimers timers_;
  RecordingSurface surface_;
  bool settingsProgram_ = true;
  std::vector<PermissionKind> opened_;
  std::vector<int> inputChecksAtOpen_;
  int allGranted_ = 0;
  // Declared last because make uses the members above, which must already be built. It is also
  // destroyed first, while everything the controller refers to still exists.
  std::unique_ptr<PermissionsController> controller_ = make(notifier_);
};

TEST_F(PermissionsControllerTest, NothingIsBuiltOrShownBeforeTheFirstShow) {
  EXPECT_FALSE(controller_->isVisible());
  // Closing before any show must not reach the surface, since nothing has been built that could be
  // closed.
  controller_->close();
  timers_.advance(5s);
  EXPECT_EQ(surface_.builds, 0);
  EXPECT_EQ(surface_.closes, 0);
  EXPECT_EQ(surface_.rowUpdates, 0);
  EXPECT_FALSE(controller_->refreshing());
  EXPECT_EQ(notifier_.authorizationRequests, 0);
}

TEST_F(PermissionsControllerTest, EachShowBuildsOnceRefreshesAtOnceCentresAndRestartsTheTimer) {
  // With notifications refused the three grants are never complete, so the timer keeps running for
  // the whole test.
  notifier_.granted = false;
  controller_->show();
  EXPECT_EQ(surface_.builds, 1);
  EXPECT_EQ(surface_.presents, 1);
  EXPECT_EQ(surface_.rowUpdates, 3);
  EXPECT_TRUE(controller_->isVisible());
  EXPECT_TRUE(controller_->refreshing());

  tick();
  tick();
  // Three rows from the show and three from each of two ticks make 9.
  EXPECT_EQ(surface_.rowUpdates, 9) << "one refresh a second";

  // Half a second into the old timer's period. That timer would fire 500 ms after the second show
  // and the new one after 1000 ms, so the 999 ms step below passes the old moment but not the new
  // one.
  timers_.advance(500ms);
  controller_->show();  // a second show replaces the timer: no second one ticks alongside
  EXPECT_EQ(surface_.builds, 1);
  EXPECT_EQ(surface_.presents, 2);
  EXPECT_EQ(surface_.rowUpdates, 12);
  timers_.advance(999ms);
  EXPECT_EQ(surface_.rowUpdates, 12) << "the old timer's tick must do nothing";
  timers_.advance(1ms);
  EXPECT_EQ(surface_.rowUpdates, 15);
  timers_.advance(10s);
  // Ten more ticks of three rows: 15 + 30 = 45. A second timer running alongside would give more.
  EXPECT_EQ(surface_.rowUpdates, 45);
}

TEST_F(PermissionsControllerTest,
       NotificationsReadNotAllowedOnTheFirstRefreshAndTheAnswerATickLater) {
  const struct {
    bool serverAnswers;
    const char* afterTick;
  } cases[] = {{true, "✓ Allowed"}, {false, "Not allowed"}};
  for (const auto& c : cases) {
    testing::FakeNotifier notifier;
    notifier.granted = c.serverAnswers;
    const auto controller = make(notifier);
    EXPECT_EQ(controller->notificationsAllowed(), std::nullopt);
    controller->show();
    // The fake notifier answers during this very refresh, yet the row is drawn from what was known
    // before the question. So the controller already holds the answer on the lines below while the
    // row still reads "Not allowed".
    EXPECT_EQ(surface_.status(K::notifications), "Not allowed");
    EXPECT_TRUE(surface_.rows[K::notifications].buttonShown);
    EXPECT_EQ(controller->notificationsAllowed(), c.serverAnswers);
    tick();
    EXPECT_EQ(surface_.status(K::notifications), c.afterTick);
    controller->close();
  }
}

TEST_F(PermissionsControllerTest, ASlowNotificationServerIsAskedOneQuestionAtATime) {
  LateNotifier late;
  auto controller = make(late);
  controller->show();
  tick();
  tick();
  // Three refreshes have run, from the show and two ticks, but a refresh asks only when its
  // previous question has been answered.
  EXPECT_EQ(late.waiting.size(), 1u);
  late.answer(true);
  EXPECT_EQ(controller->notificationsAllowed(), true);
  tick();
  EXPECT_EQ(surface_.status(K::notifications), "✓ Allowed");
  // The answer may come after the window's owner is gone.
  tick();
  // The refresh that followed the answer has asked again. This question is left open on purpose,
  // so that its callback outlives the controller and is then called without one.
  ASSERT_EQ(late.waiting.size(), 1u);
  controller.reset();
  late.answer(false);
}

TEST_F(PermissionsControllerTest,
       AllGrantedIsToldOncePerRefreshThatFindsAllThreeThenTheTimerStops) {
  const struct {
    bool screen, input, notifications;
    int told;  // after the first show, five seconds and a second show with one more tick
    bool agentsOK;
  } cases[] = {
      // first show: notifications still unknown; the first tick tells and stops the timer;
      // the second show tells at once and once more on its first tick.
      {true, true, true, 3, true},
      {true, true, false, 0, true},  // the agents can work, but the window keeps refreshing
      {false, true, true, 0, false},
      {true, false, true, 0, false},
  };
  for (const auto& c : cases) {
    permissions_.screen = c.screen;
    permissions_.input = c.input;
    notifier_.granted = c.notifications;
    allGranted_ = 0;
    const auto controller = make(notifier_);
    controller->show();
    // Even with everything granted the first refresh tells nothing, because the notification
    // answer is not yet known when the rows are drawn.
    EXPECT_EQ(allGranted_, 0);
    timers_.advance(5s);
    const bool all = c.screen && c.input && c.notifications;
    EXPECT_EQ(controller->refreshing(), !all);
    // Five intervals have passed, so a count of 1 shows that the timer stopped after its first
    // tick; left running it would have told five times.
    EXPECT_EQ(allGranted_, all ? 1 : 0);
    controller->show();
    timers_.advance(3s);
    EXPECT_EQ(allGranted_, c.told);
    EXPECT_EQ(controller->refreshing(), !all);
    EXPECT_TRUE(controller->isVisible()) << "the window stays open for the person to close";
    // Takes only the permissions, not the notifier: the second case is OK for the agents although
    // notifications are refused.
    EXPECT_EQ(PermissionsController::agentPermissionsOK(permissions_), c.agentsOK);
    controller->close();
  }
}

TEST_F(PermissionsControllerTest, AGrantWhileTheWindowIsOpenShowsWithinASecond) {
  permissions_.screen = false;
  permissions_.input = false;
  controller_->show();
  tick();
  for (const auto kind : kPermissionKinds) {
    // One tick has brought in the notifier's yes, so only the screen and input rows still offer a
    // button.
    EXPECT_EQ(surface_.rows[kind].buttonShown, kind != K::notifications);
  }
  permissions_.screen = true;
  permissions_.input = true;
  tick();
  for (const auto kind : kPermissionKinds) {
    EXPECT_EQ(surface_.rows[kind], rowLook(true));
  }
  EXPECT_EQ(allGranted_, 1);
  EXPECT_FALSE(controller_->refreshing());
  // Taken after the timer has stopped; ten more seconds must leave both the rows and the owner's
  // count as they are.
  const int updates = surface_.rowUpdates;
  timers_.advance(10s);
  EXPECT_EQ(surface_.rowUpdates, updates);
  EXPECT_EQ(allGranted_, 1);
}

TEST_F(PermissionsControllerTest, ClosingStopsTheRefreshAndShowingAgainRestartsIt) {
  // A missing grant keeps the timer going, so that only the close can be what stops it.
  permissions_.input = false;
  controller_->show();
  tick();
  controller_->close();
  EXPECT_FALSE(controller_->isVisible());
  EXPECT_FALSE(controller_->refreshing());
  const int updates = surface_.rowUpdates;
  timers_.advance(10s);
  EXPECT_EQ(surface_.rowUpdates, updates);

  // The close box reports the window closed in the same way.
  controller_->show();
  // Exactly one refresh of three rows, from the show itself. The window is then closed before its
  // first tick is due.
  EXPECT_EQ(surface_.rowUpdates, updates + 3);
  controller_->windowClosed();
  timers_.advance(10s);
  EXPECT_EQ(surface_.rowUpdates, updates + 3);
  EXPECT_EQ(surface_.builds, 1);
}

TEST_F(PermissionsControllerTest, ATickAfterTheControllerIsGoneDoesNothing) {
  controller_->show();
  // The next tick is still due on the fake clock when the controller goes, so its callback must
  // notice that and touch nothing.
  controller_.reset();
  const int updates = surface_.rowUpdates;
  timers_.advance(3s);
  EXPECT_EQ(surface_.rowUpdates, updates);
}

TEST_F(PermissionsControllerTest, ScreenIsRequestedOnceEverAndLaterPressesOpenSettings) {
  const struct {
    bool screen;
    std::vector<PermissionKind> openedByFirstPress;
  } cases[] = {{true, {}}, {false, {K::screenRecording}}};
  // Each case starts with its own empty settings file, since the stored request would otherwise
  // carry over. With the screen allowed, the openings count 0, 1, 2 over the three presses; with
  // it refused they count 1, 2, 3, because a request that fails opens the settings in the same
  // press.
  for (const auto& c : cases) {
    testing::TempDir dir;
    Prefs prefs(dir.path() / "settings.json", sleeper_);
    permissions_.screen = c.screen;
    opened_.clear();
    PermissionsController controller(
        surface_, PermissionsDeps{permissions_, notifier_, prefs, timers_.schedule(),
                                  [this](PermissionKind kind) {
                                    opened_.push_back(kind);
                                    return true;
                                  }});
    controller.allow(K::screenRecording);
    EXPECT_TRUE(prefs.boolFor(kAskedScreenRecordingKey));
    EXPECT_EQ(opened_, c.openedByFirstPress);
    controller.allow(K::screenRecording);
    EXPECT_EQ(opened_.size(), c.openedByFirstPress.size() + 1);

    // After a restart the stored request counts: the press goes to the settings at once.
    Prefs reread(dir.path() / "settings.json", sleeper_);
    PermissionsController restarted(
        surface_, PermissionsDeps{permissions_, notifier_, reread, timers_.schedule(),
                                  [this](PermissionKind kind) {
                                    opened_.push_back(kind);
                                    return true;
                                  }});
    restarted.allow(K::screenRecording);
    EXPECT_EQ(opened_.size(), c.openedByFirstPress.size() + 2);
    EXPECT_EQ(opened_.back(), K::screenRecording);
  }
}

TEST_F(PermissionsControllerTest, InputLooksAgainThenOpensSettingsOnEveryPress) {
  controller_->allow(K::accessibility);
  controller_->allow(K::accessibility);
  // Both presses open the settings although the window was never shown: allow does not depend on
  // show.
  EXPECT_EQ(opened_, (std::vector{K::accessibility, K::accessibility}));
  EXPECT_EQ(inputChecksAtOpen_, (std::vector{1, 2})) << "the check comes before each opening";
}

TEST_F(PermissionsControllerTest, NotificationsAreRequestedWhileUnknownThenOpenSettings) {
  LateNotifier late;
  const auto controller = make(late);
  controller->show();
  ASSERT_EQ(late.waiting.size(), 1u);  // the refresh's own question, still unanswered

  controller->allow(K::notifications);
  EXPECT_TRUE(opened_.empty());
  // The press asks a question of its own even while the refresh's question is open, so a slow
  // server cannot swallow the press.
  ASSERT_EQ(late.waiting.size(), 2u);
  const int updates = surface_.rowUpdates;
  late.answer(true);
  // Both waiting callbacks get the answer, but the rows are drawn once: the refresh's own answer
  // is only stored, which is why this is 3 and not 6.
  EXPECT_EQ(surface_.rowUpdates, updates + 3) << "the request's answer refreshes the rows";
  EXPECT_EQ(surface_.status(K::notifications), "✓ Allowed");

  // Known, yes or no: the settings program, no request.
  controller->allow(K::notifications);
  late.answer(false);
  controller->allow(K::notifications);
  EXPECT_EQ(opened_, (std::vector{K::notifications, K::notifications}));
  EXPECT_TRUE(late.waiting.empty());
}

TEST_F(PermissionsControllerTest, WithoutASettingsProgramTheButtonSaysWhatIsMissing) {
  settingsProgram_ = false;
  notifier_.granted = false;
  controller_->show();  // notifications known: no
  for (const auto kind : kPermissionKinds) controller_->allow(kind);
  // The loop presses all three rows, screen first. That press makes the request, which is granted,
  // so it has nothing to explain; the other two do. The screen row's text therefore comes last in
  // the expected list.
  ASSERT_EQ(surface_.explained.size(), 2u) << "the first screen press is the one request";
  controller_->allow(K::screenRecording);
  const std::vector<std::pair<PermissionKind, std::string>> expected = {
      {K::accessibility, "Tolvin needs an X11 desktop session with the XTEST extension."},
      {K::notifications, "Notifications need a notification service, which most desktops run."},
      {K::screenRecording, "Tolvin needs an X11 desktop session to see the screen."},
  };
  EXPECT_EQ(surface_.explained, expected);
}

}  // namespace
}  // namespace tolvin

namespace tolvin {
namespace {

// On Wayland the screen and input buttons ask the desktop, whose own dialog answers later.
TEST_F(PermissionsControllerTest, OnWaylandTheScreenAndInputButtonsAskTheDesktop) {
  // The desktop's callbacks are kept in the order of the presses, so index 0 belongs to the screen
  // row and index 1 to the input row.
  std::vector<std::function<void(std::optional<std::string>)>> asked;
  const auto controller = std::make_unique<PermissionsController>(
      surface_,
      PermissionsDeps{permissions_, notifier_, prefs_, timers_.schedule(),
                      [this](PermissionKind kind) {
                        opened_.push_back(kind);
                        return true;
                      },
                      DesktopAccess{DesktopSession::wayland,
                                    [&](std::function<void(std::optional<std::string>)> done) {
                                      asked.push_back(std::move(done));
                                    }}});
  permissions_.screen = permissions_.input = false;
  controller->show();
  controller->allow(K::screenRecording);
  controller->allow(K::accessibility);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(opened_.empty()) << "no settings program stands in for the desktop's question";
  // The stored mark belongs to the X11 request. Setting it here would make a later press in an X11
  // session skip that request.
  EXPECT_FALSE(prefs_.boolFor(kAskedScreenRecordingKey));

  // A refusal is explained on the row that asked; a grant shows at once.
  asked[0]("The desktop refused.");
  ASSERT_EQ(surface_.explained.size(), 1u);
  EXPECT_EQ(surface_.explained[0],
            (std::pair<PermissionKind, std::string>{K::screenRecording, "The desktop refused."}));
  permissions_.screen = permissions_.input = true;
  // An empty answer means granted. The rows are read with no tick in between, so the callback
  // itself must refresh them, and it draws every row and not only the one that asked.
  asked[1](std::nullopt);
  EXPECT_EQ(surface_.explained.size(), 1u);
  EXPECT_EQ(surface_.status(K::accessibility), "✓ Allowed");
  EXPECT_EQ(surface_.status(K::screenRecording), "✓ Allowed");

  // The notifications row still asks the notification server.
  controller->allow(K::notifications);
  // Still 2, so this press did not go to the desktop.
  EXPECT_EQ(asked.size(), 2u);
}

}  // namespace
}  // namespace tolvin
