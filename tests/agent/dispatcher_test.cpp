#include <glib.h>
#include <gtest/gtest.h>

#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/error.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "fakes/fake_display.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_sleeper.h"
#include "fakes/fake_workspace.h"
#include "platform/http.h"
#include "support/temp_dir.h"
#include "support/thrown_error.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::FakeDisplay;
using Event = FakeDisplay::Event;
using T = MouseEventType;
using Micros = std::chrono::microseconds;

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    workspace_.frontmost = "Editor";
    workspace_.apps = {{"Editor", true}, {"", true}, {"Panel", false}, {"Files", true}};
  }
  ResultMap run(const std::string& action, const Json& args = Json::object()) {
    return agent_->run(action, args);
  }
  int codeOf(const std::string& action, const Json& args = Json::object()) {
    const auto e = testing::thrownError([&] { run(action, args); });
    return e ? e->code() : 0;
  }

  testing::TempDir dir_;
  Prefs prefs_{dir_.path() / "settings.json"};
  testing::FakeSecretStore secrets_;
  Keychain keychain_{secrets_, "svc"};
  testing::FakeSleeper sleeper_;
  MainQueue queue_{g_main_context_default()};
  Http http_;
  FakeDisplay display_;
  testing::FakeWorkspace workspace_;
  testing::FakePermissions permissions_;
  std::shared_ptr<LocalCoder> coder_ = std::make_shared<LocalCoder>(
      CoderContext{prefs_, sleeper_, dir_.path().string(), "/bin/true"});
  std::shared_ptr<DeviceAgent> agent_ = std::make_shared<DeviceAgent>(AgentContext{
      prefs_, keychain_, sleeper_, queue_, http_, *coder_, display_, workspace_, permissions_});
};

// On Wayland the missing screen and input say how the desktop grants them.
TEST_F(DispatcherTest, OnWaylandCodesOneAndFourSayToAllowWhenTolvinAsks) {
  const auto agent = std::make_shared<DeviceAgent>(
      AgentContext{prefs_, keychain_, sleeper_, queue_, http_, *coder_, display_, workspace_,
                   permissions_, DesktopSession::wayland});
  permissions_.input = false;
  const struct {
    const char* action;
    int code;
    const char* message;
  } cases[] = {
      {"screenshot", 1,
       "Screen Recording permission is needed (allow screen sharing when Tolvin asks, from its "
       "permissions window)."},
      {"left_click", 4,
       "Accessibility permission is needed (allow remote control when Tolvin asks, from its "
       "permissions window)."},
  };
  for (const auto& c : cases) {
    const auto e = testing::thrownError([&] { agent->run(c.action, Json::object()); });
    ASSERT_TRUE(e) << c.action;
    EXPECT_EQ(e->code(), c.code);
    EXPECT_EQ(e->message(), c.message);
  }
}

TEST_F(DispatcherTest, ChecksComeInOrder) {
  permissions_.input = false;
  for (const char* action : {"cursor_position", "wait", "list_apps", "code_stop"}) {
    EXPECT_EQ(codeOf(action), 0) << action;
  }
  workspace_.frontmost = "Files";
  EXPECT_EQ(run("open_app", {{"text", "files"}}), (Json{{"ok", true}, {"app", "Files"}}));
  EXPECT_EQ(workspace_.activated, std::vector<std::string>{"Files"});
  workspace_.frontmost = "Editor";
  EXPECT_EQ(permissions_.inputChecks, 0);  // never asked for the actions that need nothing
  for (const char* action : {"screenshot", "zoom"}) {
    EXPECT_EQ(codeOf(action), 1) << action;  // runs, and finds no screen here
  }
  EXPECT_EQ(codeOf("open_app"), 6);  // no name given
  for (const char* action : {"left_click", "type", "no_such_action"}) {
    EXPECT_EQ(codeOf(action), 4) << action;
  }
  try {
    run("key", {{"text", "a"}});
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "Accessibility permission is needed (Tolvin needs an X11 desktop session with the "
              "XTEST extension).");
  }
  EXPECT_TRUE(display_.events().empty());

  permissions_.input = true;
  EXPECT_EQ(codeOf("no_such_action"), 5);
  EXPECT_EQ(codeOf("key", {{"text", "cmd+f6"}}), 2);
  prefs_.setBool("paused", true);
  for (const char* action : {"code_status", "wait", "left_click"}) {
    EXPECT_EQ(codeOf(action), 3) << action;
  }
}

// The service hears the input an error repeats; the error knows which part of its message that
// is, so the activity history can keep the rest.
TEST_F(DispatcherTest, ErrorsThatRepeatTheInputKnowWhichPartItIs) {
  const struct {
    const char* action;
    Json args;
    std::string message, withoutInput;
  } cases[] = {
      {"key", {{"text", "Hunter2"}}, "Unknown key Hunter2", "Unknown key \u2026"},
      {"hold_key", {{"text", "ctrl+S3cr3t"}}, "Unknown key ctrl+S3cr3t", "Unknown key \u2026"},
      {"p4ssw0rd-as-action", Json::object(), "Unknown action p4ssw0rd-as-action",
       "Unknown action \u2026"},
      {"open_app",
       {{"text", "https://bank.example/?token=SECRET"}},
       "There's no app called https://bank.example/?token=SECRET on this computer.",
       "There's no app called \u2026 on this computer."},
      {"open_app", {{"text", " "}}, "No app name given.", "No app name given."},
  };
  for (const auto& c : cases) {
    const auto e = testing::thrownError([&] { run(c.action, c.args); });
    ASSERT_TRUE(e) << c.action;
    EXPECT_EQ(e->message(), c.message);
    EXPECT_EQ(e->messageWithoutInput(), c.withoutInput);
  }
}

// What open_app brought forward or started is noted by the name this computer gives it.
TEST_F(DispatcherTest, OpenAppNotesTheAppByItsOwnName) {
  CommandOutcome outcome;
  EXPECT_EQ(agent_->run("open_app", {{"text", "fil"}}, outcome),
            (Json{{"ok", true}, {"app", "Editor"}}));
  EXPECT_EQ(outcome.openedApp, "Files");
  workspace_.installed = {"org.example.Notes"};
  workspace_.launchedName = "Notes";
  CommandOutcome launched;
  agent_->run("open_app", {{"text", "org.example.Notes"}}, launched);
  EXPECT_EQ(launched.openedApp, "Notes");
}

TEST_F(DispatcherTest, InputActionsPostTheirEventsThenSettle) {
  agent_->screen().scale = 2.0;
  const Point at{200, 100}, pointer{10, 20};
  const auto move = [](Point p) { return Event(MouseEvent{T::kMoved, p, 0, 1, 0}); };
  struct Case {
    const char* action;
    Json args;
    std::vector<Event> events;
    std::vector<Micros> pauses;
  };
  const std::vector<Case> cases = {
      {"mouse_move", {{"coordinate", {100, 50}}}, {move(at)}, {250ms}},
      {"left_click",
       {{"coordinate", {100, 50}}, {"text", "Shift+CMD"}},
       {move(at), MouseEvent{T::kLeftDown, at, 0, 1, kShiftFlag | kCommandFlag},
        MouseEvent{T::kLeftUp, at, 0, 1, kShiftFlag | kCommandFlag}},
       {60ms, 250ms}},
      {"left_click",
       {{"text", " cmd"}},  // not trimmed: no flags; no coordinate: the pointer
       {move(pointer), MouseEvent{T::kLeftDown, pointer, 0, 1, 0},
        MouseEvent{T::kLeftUp, pointer, 0, 1, 0}},
       {60ms, 250ms}},
      {"middle_click",
       {{"coordinate", {100, 50, 1}}},
       {move(pointer), MouseEvent{T::kOtherDown, pointer, 2, 1, 0},
        MouseEvent{T::kOtherUp, pointer, 2, 1, 0}},
       {60ms, 250ms}},
      {"left_mouse_down",
       {{"coordinate", {100, 50}}},
       {MouseEvent{T::kLeftDown, at, 0, 1, 0}},
       {250ms}},
      {"left_click_drag",
       {{"start_coordinate", {0, 0}}, {"coordinate", {100, 50}}},
       {MouseEvent{T::kLeftDown, {0, 0}, 0, 1, 0}, MouseEvent{T::kLeftDragged, at, 0, 1, 0},
        MouseEvent{T::kLeftUp, at, 0, 1, 0}},
       {80ms, 80ms, 250ms}},
      {"scroll", Json::object(), {move(pointer), FakeDisplay::Scroll{-9, 0}}, {250ms}},
      {"hold_key",
       {{"text", "cmd+c"}},
       {KeyEvent{'c', true, kCommandFlag}, KeyEvent{'c', false, kCommandFlag}},
       {40ms, 250ms}},
      {"type", {{"text", "hi"}}, {FakeDisplay::Text{"hi"}}, {20ms, 250ms}},
      {"wait", {{"duration", 30}}, {}, {10s, 250ms}},
      {"wait", Json::object(), {}, {1s, 250ms}},
      {"wait", {{"duration", -4}}, {}, {0s, 250ms}},
      {"wait", {{"duration", 0.0000015}}, {}, {1us, 250ms}},
  };
  for (const auto& c : cases) {
    display_.clear();
    sleeper_.clear();
    EXPECT_EQ(run(c.action, c.args), (Json{{"ok", true}, {"app", "Editor"}})) << c.action;
    EXPECT_EQ(display_.events(), c.events) << c.action << " " << c.args;
    EXPECT_EQ(sleeper_.pauses(), c.pauses) << c.action << " " << c.args;
  }
}

// Whatever an action pressed is let go when it fails part-way; an action that succeeds, or
// one that leaves a button down on purpose, lets go of nothing.
TEST_F(DispatcherTest, AnActionThatFailsPartWayLetsGoOfWhatItHeld) {
  struct Case {
    const char* action;
    Json args;
    std::optional<std::size_t> failingEvent;
    int releases;
  };
  const Case cases[] = {
      {"left_click_drag", {{"start_coordinate", {0, 0}}, {"coordinate", {9, 9}}}, 1, 1},
      {"left_click_drag", {{"start_coordinate", {0, 0}}, {"coordinate", {9, 9}}}, 2, 1},
      {"key", {{"text", "ctrl+shift+t"}}, 1, 1},
      {"double_click", {{"coordinate", {5, 5}}}, 3, 1},
      {"key", {{"text", "ctrl+shift+t"}}, std::nullopt, 0},
      {"left_mouse_down", {{"coordinate", {5, 5}}}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " failing at " +
                 (c.failingEvent ? std::to_string(*c.failingEvent) : "none"));
    display_.clear();
    display_.heldReleases = 0;
    display_.failingEvent = c.failingEvent;
    if (c.failingEvent) {
      EXPECT_THROW(run(c.action, c.args), Error);
    } else {
      EXPECT_NO_THROW(run(c.action, c.args));
    }
    EXPECT_EQ(display_.heldReleases, c.releases);
  }
}

TEST_F(DispatcherTest, QueriesAnswerWithoutSettling) {
  display_.pointerAt = {640, 401};
  agent_->screen().scale = 0.5;
  EXPECT_EQ(run("cursor_position"), (Json{{"note", "x=1280 y=802"}}));
  display_.pointerAt = {std::nan(""), 1e300};
  EXPECT_EQ(run("cursor_position")["note"], "x=0 y=2147483647");  // held within range

  EXPECT_EQ(run("list_apps"), (Json{{"note", "Open apps: Editor, Files"}, {"app", "Editor"}}));
  workspace_.frontmost.reset();
  EXPECT_EQ(run("list_apps")["app"], "");
  EXPECT_TRUE(sleeper_.pauses().empty());
}

}  // namespace
}  // namespace tolvin
