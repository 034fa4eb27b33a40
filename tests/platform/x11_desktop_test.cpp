// Input, capture and the workspace on a real X display (Xvfb with openbox, from scripts/test),
// through the agent's dispatcher.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <glib.h>
// clang-format on

#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/sleeper.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_sleeper.h"
#include "platform/http.h"
#include "platform/linux/display_x11.h"
#include "platform/linux/workspace_x11.h"
#include "platform/linux/x11_desktop.h"
#include "support/picture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_window.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

std::vector<KeySym> keyboardMapping(::Display* d) {
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(d, &low, &high);
  KeySym* map = XGetKeyboardMapping(d, KeyCode(low), high - low + 1, &per);
  std::vector<KeySym> out(map, map + (high - low + 1) * per);
  XFree(map);
  return out;
}

class X11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_) GTEST_SKIP() << "needs an X display (scripts/test starts one)";
  }
  Json run(const std::string& action, const Json& args = Json::object()) {
    return agent_->run(action, args);
  }

  std::shared_ptr<XConnection> x_ = XConnection::open();
  testing::TempDir dir_;
  Prefs prefs_{dir_.path() / "settings.json"};
  testing::FakeSecretStore secrets_;
  Keychain keychain_{secrets_, "svc"};
  MainQueue queue_{g_main_context_default()};
  Http http_;
  // Real pauses: applications get the time between events that they get in use.
  Sleeper& sleeper_ = RealSleeper::shared();
  std::unique_ptr<X11Display> display_ = x_ ? std::make_unique<X11Display>(x_, sleeper_) : nullptr;
  std::unique_ptr<X11Workspace> workspace_ = x_ ? std::make_unique<X11Workspace>(x_) : nullptr;
  X11Permissions permissions_;
  std::shared_ptr<LocalCoder> coder_ = std::make_shared<LocalCoder>(
      CoderContext{prefs_, sleeper_, dir_.path().string(), "/bin/true"});
  std::shared_ptr<DeviceAgent> agent_ = x_ ? std::make_shared<DeviceAgent>(AgentContext{
                                                 prefs_, keychain_, sleeper_, queue_, http_,
                                                 *coder_, *display_, *workspace_, permissions_})
                                           : nullptr;
};

TEST_F(X11DesktopTest, MouseKeysAndTextReachARealWindow) {
  ASSERT_TRUE(agent_->hasInputAccess());
  testing::TestWindow window;
  const int cx = window.x + window.width / 2, cy = window.y + window.height / 2;
  const auto at = [](int x, int y) { return Json::array({x, y}); };  // scale is 1

  run("mouse_move", {{"coordinate", at(cx, cy)}});
  EXPECT_EQ(run("cursor_position")["note"], "x=" + std::to_string(cx) + " y=" + std::to_string(cy));

  struct Click {
    const char* action;
    std::vector<std::string> presses;
  };
  for (const Click& c : std::vector<Click>{
           {"left_click", {"press 1 1"}},
           {"right_click", {"press 1 3"}},
           {"middle_click", {"press 1 2"}},
           // GTK reports each press, then the double
           // or triple press it completes.
           {"double_click", {"press 1 1", "press 1 1", "press 2 1"}},
           {"triple_click", {"press 1 1", "press 1 1", "press 2 1", "press 1 1", "press 3 1"}}}) {
    window.clear();
    // Far enough from the last click that it does not count towards this one.
    const int x = c.action[0] == 'd' ? cx - 100 : c.action[0] == 't' ? cx + 100 : cx;
    run(c.action, {{"coordinate", at(x, cy)}});
    const std::string last = c.presses.back() + " " + std::to_string(x) + " " + std::to_string(cy);
    EXPECT_FALSE(window.waitFor([&](const std::string& l) { return l == last; }).empty())
        << c.action;
    std::vector<std::string> presses;
    for (const auto& l : window.lines()) {
      if (l.rfind("press ", 0) == 0) presses.push_back(l.substr(0, 9));
    }
    EXPECT_EQ(presses, c.presses) << c.action;
  }

  window.clear();
  run("left_click_drag",
      {{"start_coordinate", at(cx - 50, cy)}, {"coordinate", at(cx + 50, cy + 20)}});
  EXPECT_FALSE(
      window.waitForPrefix("release 1 " + std::to_string(cx + 50) + " " + std::to_string(cy + 20))
          .empty());

  window.clear();
  run("scroll", {{"coordinate", at(cx, cy)}, {"scroll_direction", "up"}, {"scroll_amount", 2}});
  window.waitForLines(2);
  EXPECT_EQ(window.lines(), (std::vector<std::string>{"scroll up", "scroll up"}));

  const auto mappingBefore = keyboardMapping(x_->get());
  const std::string text = "h\u00E9llo w\u00F6rld \u65E5\u672C\u8A9E \U0001F44D\U0001F3FD!";
  window.clear();
  run("left_click", {{"coordinate", at(cx, cy)}});
  run("type", {{"text", text}});
  EXPECT_FALSE(
      window.waitFor([&](const std::string& l) { return l == "text \"" + text + "\""; }).empty())
      << (window.lines().empty() ? "" : window.lines().back());
  EXPECT_EQ(keyboardMapping(x_->get()), mappingBefore);

  window.clear();
  run("key", {{"text", "ctrl+a"}});
  EXPECT_FALSE(window.waitForPrefix("key 97 c").empty());

  const Json apps = run("list_apps");
  EXPECT_NE(apps["note"].get<std::string>().find("Tolvin-test-window"), std::string::npos) << apps;
  EXPECT_EQ(apps["app"], "Tolvin-test-window");
}

TEST_F(X11DesktopTest, ScreenshotShowsTheColouredBlocks) {
  testing::TestWindow window({"--blocks"});
  const Json shot = run("screenshot");
  ASSERT_EQ(shot["mediaType"], "image/jpeg");
  const Rect frame = *display_->frame();
  const int w = shot["width"], h = shot["height"];
  EXPECT_EQ(w, std::min(1280, int(frame.width)));
  EXPECT_EQ(h, int(frame.height * w / frame.width));

  // Look at the middle of each quarter of the window.
  int dw = 0, dh = 0;
  const auto rgb = testing::decodePicture(shot["image"], dw, dh);
  ASSERT_EQ(dw, w);
  ASSERT_EQ(dh, h);
  const double k = w / frame.width;
  const int colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int q = 0; q < 4; ++q) {
    const int px = int((window.x + window.width * (q % 2 == 0 ? 0.25 : 0.75)) * k);
    const int py = int((window.y + window.height * (q < 2 ? 0.25 : 0.75)) * k);
    const std::uint8_t* p = rgb.data() + (std::size_t(py) * w + px) * 3;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], colours[q][c], 16) << "quarter " << q;
  }
  EXPECT_DOUBLE_EQ(agent_->screen().scale, frame.width / w);
}

// The display is looked up when first used, not when the desktop is made: made while DISPLAY
// names no server, it still reaches the one named at first use.
TEST_F(X11DesktopTest, DesktopConnectsWhenFirstUsed) {
  std::optional<X11Desktop> desktop;
  {
    testing::ScopedEnv env;
    env.set("DISPLAY", ":4095");
    desktop.emplace(sleeper_);
    EXPECT_FALSE(desktop->opened());
  }
  const auto frame = desktop->display().frame();
  EXPECT_TRUE(desktop->opened());
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, display_->frame()->width);
  testing::TestWindow window;
  bool listed = false;
  for (const auto& app : desktop->workspace().runningApplications()) {
    listed = listed || app.name == "Tolvin-test-window";
  }
  EXPECT_TRUE(listed);
}

TEST(X11DesktopWithoutDisplay, StandsInWithNothing) {
  testing::ScopedEnv env;
  env.set("DISPLAY", ":4095");
  X11Desktop desktop(RealSleeper::shared());
  EXPECT_FALSE(desktop.display().frame().has_value());
  EXPECT_EQ(desktop.display().grab(), nullptr);
  EXPECT_TRUE(desktop.workspace().runningApplications().empty());
  desktop.display().postText("nothing happens");
}

}  // namespace
}  // namespace tolvin
