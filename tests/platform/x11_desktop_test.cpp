// Input, capture and the workspace on a real X display (Xvfb with openbox, from scripts/test),
// through the agent's dispatcher.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "core/sleeper.h"
#include "core/text.h"
#include "fakes/fake_sleeper.h"
#include "platform/linux/display_x11.h"
#include "platform/linux/workspace_x11.h"
#include "platform/linux/x11_desktop.h"
#include "platform/screen_space.h"
#include "support/picture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_agent.h"
#include "support/test_window.h"
#include "support/thrown_error.h"
#include "support/x_desktop.h"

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

// The server announces a keyboard-map change made through XKB twice to clients without XKB:
// for the core keyboard, and again as the map of the keyboard XTest types with is copied to it.
constexpr int kNotificationsPerChange = 2;

// Keyboard-mapping changes announced to every X client, counted on a connection of their own
// that does without XKB.
class MappingWatcher {
 public:
  MappingWatcher() {
    XkbIgnoreExtension(True);
    d_ = XOpenDisplay(nullptr);
    XkbIgnoreExtension(False);
  }
  ~MappingWatcher() { XCloseDisplay(d_); }
  int count() {
    XSync(d_, False);
    int n = 0;
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == MappingNotify && e.xmapping.request == MappingKeyboard) ++n;
    }
    return n;
  }

 private:
  ::Display* d_ = nullptr;
};

// Fills every spare keycode but `keep` with a symbol, as a keyboard with few spare keys has;
// puts the map back as it was when destroyed.
class FewSpareKeycodes {
 public:
  FewSpareKeycodes(::Display* d, std::size_t keep) : d_(d), before_(keyboardMapping(d)) {
    int high = 0;
    XDisplayKeycodes(d, &low_, &high);
    per_ = int(before_.size()) / (high - low_ + 1);
    std::vector<KeySym> filled = before_;
    std::size_t kept = 0;
    for (int code = low_; code <= high; ++code) {
      KeySym* row = filled.data() + (code - low_) * per_;
      if (std::all_of(row, row + per_, [](KeySym s) { return s == NoSymbol; }) && kept++ >= keep) {
        row[0] = XK_VoidSymbol;
      }
    }
    XChangeKeyboardMapping(d, low_, per_, filled.data(), high - low_ + 1);
    XSync(d, False);
    filled_ = keyboardMapping(d);
  }
  ~FewSpareKeycodes() {
    XChangeKeyboardMapping(d_, low_, per_, before_.data(), int(before_.size()) / per_);
    XSync(d_, False);
  }
  const std::vector<KeySym>& filled() const { return filled_; }

 private:
  ::Display* d_;
  std::vector<KeySym> before_, filled_;
  int low_ = 0, per_ = 0;
};

// Polls the X server's state until `done`, for at most `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The managed window whose WM_CLASS class is `resClass`; 0 when there is none.
::Window clientOfClass(XConnection& x, const std::string& resClass) {
  for (const unsigned long w : x.cardinals(x.root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
    XClassHint hint{};
    if (XGetClassHint(x.get(), w, &hint) == 0) continue;
    const bool found = hint.res_class != nullptr && resClass == hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
    if (found) return w;
  }
  return 0;
}

bool minimised(XConnection& x, ::Window w) {
  const auto states = x.cardinals(w, "_NET_WM_STATE", XA_ATOM);
  return std::find(states.begin(), states.end(), x.atom("_NET_WM_STATE_HIDDEN")) != states.end();
}

// Ends the application that owns the window (a launched one is no child of the test's).
void endOwner(XConnection& x, ::Window w) {
  const auto pid = x.cardinals(w, "_NET_WM_PID", XA_CARDINAL);
  ASSERT_FALSE(pid.empty());
  ::kill(pid_t(pid[0]), SIGTERM);
}

// The startup-notification messages sent on the screen, as a window manager reads them: on a
// connection of their own, from the client messages to the root window.
class StartupMessages {
 public:
  StartupMessages() : d_(XOpenDisplay(nullptr)) {
    XSelectInput(d_, DefaultRootWindow(d_), PropertyChangeMask);
    XSync(d_, False);
  }
  ~StartupMessages() { XCloseDisplay(d_); }
  // The messages complete so far, in order.
  std::vector<std::string> received() {
    XSync(d_, False);
    const Atom begin = XInternAtom(d_, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(d_, "_NET_STARTUP_INFO", False);
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type != ClientMessage || e.xclient.format != 8) continue;
      if (e.xclient.message_type == begin) partial_[e.xclient.window].clear();
      if (e.xclient.message_type != begin && e.xclient.message_type != more) continue;
      std::string& message = partial_[e.xclient.window];
      for (const char c : e.xclient.data.b) {
        if (c == '\0') {
          complete_.push_back(message);
          message.clear();
          break;
        }
        message += c;
      }
    }
    return complete_;
  }

 private:
  ::Display* d_;
  std::map<::Window, std::string> partial_;
  std::vector<std::string> complete_;
};

class X11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_) GTEST_SKIP() << "needs an X display (scripts/test starts one)";
  }
  Json run(const std::string& action, const Json& args = Json::object()) {
    return agent_->run(action, args);
  }

  std::shared_ptr<XConnection> x_ = XConnection::open();
  Sleeper& sleeper_ = RealSleeper::shared();
  std::unique_ptr<X11Display> display_ = x_ ? std::make_unique<X11Display>(x_, sleeper_) : nullptr;
  std::unique_ptr<X11Workspace> workspace_ = x_ ? std::make_unique<X11Workspace>(x_) : nullptr;
  testing::GrantedPermissions permissions_;
  std::optional<testing::TestAgent> agent_ =
      x_ ? std::optional<testing::TestAgent>(std::in_place, *display_, *workspace_, permissions_)
         : std::nullopt;
};

TEST_F(X11DesktopTest, MouseKeysAndTextReachARealWindow) {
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

// Typing changes the keyboard map only for characters the keyboard lacks, all of them in one
// change and one give-back; the window manager is then quick to pass a click on.
TEST_F(X11DesktopTest, TypingChangesTheKeyboardMapAtMostTwice) {
  testing::TestWindow window;
  const auto centre = Json::array({window.x + window.width / 2, window.y + window.height / 2});
  run("left_click", {{"coordinate", centre}});
  MappingWatcher watcher;
  // The server announces the keyboard's map once when XTest's keyboard first types.
  run("type", {{"text", "."}});
  watcher.count();
  const auto mappingBefore = keyboardMapping(x_->get());
  struct Case {
    std::string text;
    int mostChanges;
  };
  std::string typed = ".";
  for (const Case& c :
       std::vector<Case>{{"Hello, World! ~`|\\ {[(<=>)]} 0123456789 @#$%^&*_+-/?;:'\"\n\tx", 0},
                         {"h\u00E9llo w\u00F6rld \u65E5\u672C \U0001F600 \u03A9mega", 2}}) {
    run("type", {{"text", c.text}});
    EXPECT_LE(watcher.count(), c.mostChanges * kNotificationsPerChange) << c.text;
    typed += c.text;
    // The window writes control characters as \u escapes.
    std::string expected = "text " + Json(typed).dump();
    for (const auto& [from, to] : {std::pair{"\\n", "\\u000a"}, std::pair{"\\t", "\\u0009"}}) {
      for (auto at = expected.find(from); at != std::string::npos; at = expected.find(from, at)) {
        expected.replace(at, 2, to);
      }
    }
    EXPECT_FALSE(window.waitFor([&](const std::string& l) { return l == expected; }).empty())
        << c.text << "\n"
        << (window.lines().empty() ? "" : window.lines().back());
  }
  EXPECT_EQ(keyboardMapping(x_->get()), mappingBefore);
  window.clear();
  run("right_click", {{"coordinate", centre}});
  EXPECT_FALSE(window.waitForPrefix("press 1 3").empty());
}

// With three spare keycodes, a text of more distinct missing characters than that is typed
// exactly, in turns, and the map is as it was afterwards.
TEST_F(X11DesktopTest, AHandfulOfSpareKeycodesTypesEveryCharacter) {
  testing::TestWindow window;
  run("left_click",
      {{"coordinate", Json::array({window.x + window.width / 2, window.y + window.height / 2})}});
  FewSpareKeycodes few(x_->get(), 3);
  const std::string text = "\u03B1\u03B2\u03B3 \u00E9\u00E8\u00EA\u00EB \u65E5\u672C\u03B1 \u03C9!";
  window.clear();
  run("type", {{"text", text}});
  const std::string expected = "text " + Json(text).dump();
  EXPECT_FALSE(window.waitFor([&](const std::string& l) { return l == expected; }).empty())
      << (window.lines().empty() ? "" : window.lines().back());
  EXPECT_EQ(keyboardMapping(x_->get()), few.filled());
}

// Without a spare keycode, what the keyboard's own keys cannot make is refused before anything
// is pressed or typed, naming it; nothing stays held and the map stays as it was.
TEST(X11KeyboardWithoutSpareKeys, RefusesWhatItsKeysCannotMakeBeforePressingAnything) {
  testing::XDesktop desktop({.name = "Russian", .layouts = "ru"});
  ASSERT_FALSE(desktop.display().empty()) << "Xvfb did not start";
  testing::ScopedEnv env;
  env.set("DISPLAY", desktop.display());
  const auto x = XConnection::open();
  ASSERT_TRUE(x);
  X11Display display(x, RealSleeper::shared());
  X11Workspace workspace(x);
  testing::GrantedPermissions permissions;
  testing::TestAgent agent(display, workspace, permissions);
  testing::TestWindow window;
  agent.run(
      "left_click",
      {{"coordinate", Json::array({window.x + window.width / 2, window.y + window.height / 2})}});
  FewSpareKeycodes few(x->get(), 0);
  window.clear();
  struct Case {
    const char* action;
    const char* text;
    int code;
    const char* message;
  };
  for (const Case& c :
       {Case{"key", "ctrl+c", 2,
             "The keyboard has no key for \"c\" (U+0063) and no free key to give it, so nothing "
             "was pressed."},
        Case{"type", "\u043F\u0440\u0438\u0432\u0435\u0442, Tolvin", 8,
             "This keyboard has no key for \"T\" (U+0054) and no free key to give it, so nothing "
             "was typed."}}) {
    const auto error = testing::thrownError([&] { agent.run(c.action, {{"text", c.text}}); });
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->code(), c.code) << c.text;
    EXPECT_EQ(error->message(), c.message);
  }
  char keys[32];
  XQueryKeymap(x->get(), keys);
  EXPECT_TRUE(std::all_of(std::begin(keys), std::end(keys), [](char k) { return k == 0; }));
  EXPECT_EQ(keyboardMapping(x->get()), few.filled());
  agent.run("key", {{"text", "escape"}});  // the window has had every event sent before
  window.waitForPrefix("key 65307");
  for (const auto& line : window.lines())
    EXPECT_EQ(line.rfind("text ", 0), std::string::npos) << line;
}

// The person's Caps Lock or a Shift they hold never changes the text, and Caps Lock is locked
// again afterwards.
TEST_F(X11DesktopTest, TypingIgnoresThePersonsCapsLockAndShift) {
  testing::TestWindow window;
  run("left_click",
      {{"coordinate", Json::array({window.x + window.width / 2, window.y + window.height / 2})}});
  ::Display* d = x_->get();
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  const auto capsLocked = [d] {
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
  };
  const std::string text = "h\u00E9llo W\u00F6rld ab \u65E5!";
  struct Case {
    const char* name;
    std::function<void()> press, release;
  };
  const Case cases[] = {
      {"caps lock", [&] { XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask); },
       [&] { XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0); }},
      {"shift held", [&] { XTestFakeKeyEvent(d, shift, True, CurrentTime); },
       [&] { XTestFakeKeyEvent(d, shift, False, CurrentTime); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.press();
    XSync(d, False);
    const bool wasLocked = capsLocked();
    window.clear();
    run("type", {{"text", text}});
    const std::string expected = "text " + Json(text).dump();
    EXPECT_FALSE(window.waitFor([&](const std::string& l) { return l == expected; }).empty())
        << (window.lines().empty() ? "" : window.lines().back());
    EXPECT_EQ(capsLocked(), wasLocked);
    c.release();
    XSync(d, False);
    run("key", {{"text", "ctrl+a"}});  // the next case types over this one's text
    run("key", {{"text", "backspace"}});
  }
}

// No modifier stays down after a key combination or a click with modifiers.
TEST_F(X11DesktopTest, ModifiersAreReleasedAfterwards) {
  testing::TestWindow window;
  const auto centre = Json::array({window.x + window.width / 2, window.y + window.height / 2});
  ::Display* d = x_->get();
  const auto downModifiers = [&] {
    char keys[32];
    XQueryKeymap(d, keys);
    XModifierKeymap* mods = XGetModifierMapping(d);
    std::vector<int> down;
    for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
      const KeyCode code = mods->modifiermap[i];
      if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) down.push_back(code);
    }
    XFreeModifiermap(mods);
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int state = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &state);
    if ((state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) != 0) down.push_back(-1);
    return down;
  };
  const std::string all = "ctrl+shift+alt+super";
  for (const char* text : {"ctrl+a", "shift+a", "alt+a", "super+a", "ctrl+shift+alt+super+a"}) {
    run("key", {{"text", text}});
    EXPECT_TRUE(downModifiers().empty()) << text;
  }
  for (const std::string& text :
       {std::string("ctrl"), std::string("shift"), std::string("alt"), std::string("super"), all}) {
    run("left_click", {{"coordinate", centre}, {"text", text}});
    EXPECT_TRUE(downModifiers().empty()) << text;
  }
  // The modifiers were pressed: the window saw Ctrl, Shift and Alt with the key.
  EXPECT_FALSE(
      window.waitFor([](const std::string& l) { return l == "key 97 csa" || l == "key 65 csa"; })
          .empty());
}

// A primary monitor away from the root's origin (a person's own, as `xrandr --setmonitor` makes
// it): clicks, drags, scrolls, the pointer's place and the picture all use its top left.
TEST_F(X11DesktopTest, PointsAreRelativeToThePrimaryMonitor) {
  ::Display* d = x_->get();
  const ::Window root = DefaultRootWindow(d);
  const PixelBox monitor{300, 200, 1200, 800};
  XRRMonitorInfo info{};
  info.name = XInternAtom(d, "TOLVIN-TEST", False);
  info.primary = True;
  info.x = monitor.x, info.y = monitor.y, info.width = monitor.width, info.height = monitor.height;
  info.mwidth = 300, info.mheight = 200;
  XRRSetMonitor(d, root, &info);
  XSync(d, False);
  struct Removed {
    ::Display* d;
    Atom name;
    ~Removed() {
      XRRDeleteMonitor(d, DefaultRootWindow(d), name);
      XSync(d, False);
    }
  } removed{d, info.name};
  EXPECT_EQ(display_->frame()->width, monitor.width);
  EXPECT_EQ(display_->frame()->x, 0);

  {
    testing::TestWindow window;
    // A root point inside both the window and the monitor, and the same point for the agent.
    const int rx = std::max(window.x, monitor.x) + 40, ry = std::max(window.y, monitor.y) + 40;
    const auto at = [&](int x, int y) { return Json::array({x - monitor.x, y - monitor.y}); };
    const auto place = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
    run("left_click", {{"coordinate", at(rx, ry)}});
    EXPECT_FALSE(window.waitForPrefix("press 1 1 " + place(rx, ry)).empty());
    EXPECT_EQ(run("cursor_position")["note"],
              "x=" + std::to_string(rx - monitor.x) + " y=" + std::to_string(ry - monitor.y));
    window.clear();
    run("right_click");  // no coordinate: where the pointer is
    EXPECT_FALSE(window.waitForPrefix("press 1 3 " + place(rx, ry)).empty());
    window.clear();
    run("left_click_drag",
        {{"start_coordinate", at(rx, ry)}, {"coordinate", at(rx + 30, ry + 20)}});
    EXPECT_FALSE(window.waitForPrefix("release 1 " + place(rx + 30, ry + 20)).empty());
    window.clear();
    run("scroll",
        {{"coordinate", at(rx + 5, ry + 5)}, {"scroll_direction", "down"}, {"scroll_amount", 1}});
    EXPECT_FALSE(window.waitForPrefix("scroll down").empty());
    EXPECT_EQ(run("cursor_position")["note"], "x=" + std::to_string(rx + 5 - monitor.x) +
                                                  " y=" + std::to_string(ry + 5 - monitor.y));
  }

  testing::TestWindow blocks({"--blocks"});
  const Json shot = run("screenshot");
  ASSERT_EQ(shot["width"], monitor.width);  // the monitor, not the root window
  ASSERT_EQ(shot["height"], monitor.height);
  int w = 0, h = 0;
  const auto rgb = testing::decodePicture(shot["image"], w, h);
  const int colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  int seen = 0;
  for (int q = 0; q < 4; ++q) {
    const int rx = int(blocks.x + blocks.width * (q % 2 == 0 ? 0.25 : 0.75));
    const int ry = int(blocks.y + blocks.height * (q < 2 ? 0.25 : 0.75));
    const int px = rx - monitor.x, py = ry - monitor.y;
    if (px < 0 || py < 0 || px >= w || py >= h) continue;  // that quarter is off the monitor
    ++seen;
    const std::uint8_t* p = rgb.data() + (std::size_t(py) * w + px) * 3;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], colours[q][c], 16) << "quarter " << q;
  }
  EXPECT_GT(seen, 0);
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
  EXPECT_DOUBLE_EQ(agent_->agent().screen().scale, frame.width / w);
}

// "open_app" of a running application brings its window to the front, minimised or not.
TEST_F(X11DesktopTest, OpenAppBringsARunningApplicationForward) {
  testing::TestWindow wanted;
  testing::TestWindow other({"--app-name", "tolvin-other-window"});
  ASSERT_TRUE(eventually([&] { return workspace_->frontmostName() == "Tolvin-other-window"; }));
  const ::Window window = clientOfClass(*x_, "Tolvin-test-window");
  ASSERT_NE(window, 0u);

  EXPECT_EQ(run("open_app", {{"text", "  tolvin-TEST-window "}}),
            (Json{{"ok", true}, {"app", "Tolvin-test-window"}}));
  EXPECT_EQ(x_->cardinals(x_->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW).at(0), window);

  XIconifyWindow(x_->get(), window, DefaultScreen(x_->get()));
  XSync(x_->get(), False);
  ASSERT_TRUE(eventually([&] { return minimised(*x_, window); }));
  ASSERT_TRUE(eventually([&] { return workspace_->frontmostName() != "Tolvin-test-window"; }));
  EXPECT_EQ(run("open_app", {{"text", "tolvin-test"}}),
            (Json{{"ok", true}, {"app", "Tolvin-test-window"}}));
  EXPECT_FALSE(minimised(*x_, window));
  EXPECT_EQ(x_->cardinals(x_->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW).at(0), window);
}

// An application that is not running starts from its desktop entry, found in the data folders
// by its Name or by its id; a name no entry has is code 7.
TEST_F(X11DesktopTest, OpenAppLaunchesAnInstalledDesktopEntry) {
  testing::TempDir data, system;
  std::filesystem::create_directories(data.path() / "applications");
  // Its standard error goes nowhere, as every test window's does.
  std::ofstream(data.path() / "applications" / "launch-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Launch-probe Window\nExec=sh -c \"exec "
      << TOLVIN_BIN_DIR << "/tolvin-test-window --app-name launch-probe 2>/dev/null\"\n";
  // Later folders count less: their entry of the same id is hidden by the first folder's, and
  // their entry of the same Name comes second.
  std::filesystem::create_directories(system.path() / "applications" / "vendor");
  std::ofstream(system.path() / "applications" / "launch-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Shadowed Probe\nExec=/bin/false\n";
  std::ofstream(system.path() / "applications" / "vendor" / "probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Launch-probe Window\nExec=/bin/false\n";
  testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", data.path().string());
  env.set("XDG_DATA_DIRS", system.path().string());

  for (const char* text : {"launch-PROBE window", "launch-probe.desktop", "launch-probe"}) {
    const Json result = run("open_app", {{"text", text}});
    EXPECT_EQ(toLower(result.value("app", "")).rfind("launch-probe", 0), 0u) << result;
    ::Window launched = 0;
    ASSERT_TRUE(eventually([&] { return (launched = clientOfClass(*x_, "Launch-probe")) != 0; }))
        << text;
    endOwner(*x_, launched);
    ASSERT_TRUE(eventually([&] { return clientOfClass(*x_, "Launch-probe") == 0; })) << text;
  }

  for (const std::string text : {"No Such App", "shadowed probe"}) {
    const auto error = testing::thrownError([&] { run("open_app", {{"text", text}}); });
    ASSERT_TRUE(error) << text;
    EXPECT_EQ(error->code(), 7);
    EXPECT_EQ(error->message(), "There's no app called " + text + " on this computer.");
  }
}

// A launched application gets a startup-notification id with the server's time of the launch,
// which its window shows. A window manager that prevents focus stealing maps a window it judges
// to steal behind the window in front (here the window asks for that itself): it is brought
// forward once it appears, and the answer names it.
TEST_F(X11DesktopTest, OpenAppBringsALaunchedApplicationForward) {
  testing::TempDir data;
  std::filesystem::create_directories(data.path() / "applications");
  std::ofstream(data.path() / "applications" / "late-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Late Probe\nStartupNotify=true\n"
      << "Exec=sh -c \"exec " << TOLVIN_BIN_DIR
      << "/tolvin-test-window --app-name late-probe --no-focus-on-map >/dev/null 2>&1\"\n";
  testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", data.path().string());
  env.set("XDG_DATA_DIRS", data.path().string());
  testing::TestWindow front;
  ASSERT_TRUE(eventually([&] { return workspace_->frontmostName() == "Tolvin-test-window"; }));
  StartupMessages told;

  const Json result = run("open_app", {{"text", "late probe"}});
  ::Window launched = 0;
  ASSERT_TRUE(eventually([&] { return (launched = clientOfClass(*x_, "Late-probe")) != 0; }));
  const ::Window active = x_->cardinals(x_->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW).at(0);
  // Toolkits put the id on their windows' client leader.
  const auto leader = x_->cardinals(launched, "WM_CLIENT_LEADER", XA_WINDOW);
  const std::string id =
      x_->text(leader.empty() ? launched : leader[0], "_NET_STARTUP_ID").value_or("");
  endOwner(*x_, launched);
  ASSERT_TRUE(eventually([&] { return clientOfClass(*x_, "Late-probe") == 0; }));
  EXPECT_EQ(result, (Json{{"ok", true}, {"app", "Late Probe"}}));
  EXPECT_EQ(active, launched);
  EXPECT_EQ(id.rfind("tolvin-", 0), 0u) << id;
  EXPECT_NE(id.find("_TIME"), std::string::npos) << id;
  // The launch was told on the screen first (the entry takes part in startup notification).
  const auto messages = told.received();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "new: ID=\"" + id +
                             "\" NAME=\"Late Probe\" SCREEN=0 BIN=\"sh\" "
                             "APPLICATION_ID=\"late-probe.desktop\"");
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
  EXPECT_TRUE(desktop->permissions().hasScreenAccess());
  EXPECT_TRUE(desktop->permissions().hasInputAccess());
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, display_->frame()->width);
  testing::TestWindow window;
  bool listed = false;
  for (const auto& app : desktop->workspace().runningApplications()) {
    listed = listed || app.name == "Tolvin-test-window";
  }
  EXPECT_TRUE(listed);
}

// Without a display every action fails saying so, not as a permission to give; the
// permissions (what the permissions window and doctor show) say nothing is allowed.
TEST(X11DesktopWithoutDisplay, EveryActionFailsSayingThereIsNoDisplay) {
  struct Case {
    std::optional<std::string> display;
    std::string message;
  };
  for (const Case& c : {Case{":4095", "The display is gone (no X server answers at :4095)."},
                        Case{std::nullopt,
                             "There is no display (DISPLAY is not set); run Tolvin inside an X11 "
                             "desktop session."}}) {
    SCOPED_TRACE(c.display.value_or("unset"));
    testing::ScopedEnv env;
    env.set("DISPLAY", c.display);
    X11Desktop desktop(RealSleeper::shared());
    testing::TestAgent agent(desktop.display(), desktop.workspace(), desktop.actionPermissions());
    EXPECT_FALSE(desktop.display().frame().has_value());
    EXPECT_TRUE(desktop.workspace().runningApplications().empty());
    EXPECT_FALSE(desktop.permissions().hasScreenAccess());
    EXPECT_FALSE(desktop.permissions().hasInputAccess());
    for (const char* action : {"screenshot", "cursor_position", "left_click", "type"}) {
      const auto error = testing::thrownError([&] { agent.run(action, {{"text", "a"}}); });
      ASSERT_TRUE(error) << action;
      EXPECT_EQ(error->code(), 10) << action;
      EXPECT_EQ(error->message(), c.message) << action;
    }
  }
}

// The X server dies part-way through a long text: the command fails saying that the display is
// gone, not that the whole text was typed; so does the next action, the pointer's place too.
TEST(X11DesktopWithoutDisplay, AnActionFailsWhenTheXServerDiesPartWay) {
  testing::XDesktop desktop({.name = "Plain"});
  ASSERT_FALSE(desktop.display().empty()) << "Xvfb did not start";
  testing::ScopedEnv env;
  env.set("DISPLAY", desktop.display());
  X11Desktop x11(RealSleeper::shared());
  testing::TestAgent agent(x11.display(), x11.workspace(), x11.actionPermissions());
  testing::TestWindow window;
  agent.run(
      "left_click",
      {{"coordinate", Json::array({window.x + window.width / 2, window.y + window.height / 2})}});
  EXPECT_EQ(agent.run("cursor_position")["note"],
            "x=" + std::to_string(window.x + window.width / 2) +
                " y=" + std::to_string(window.y + window.height / 2));
  // The server goes once the window has the first characters.
  std::thread stopper([&] {
    window.waitForPrefix("text \"x");
    desktop.stopServer();
  });
  const auto typed = testing::thrownError([&] {
    agent.run("type", {{"text", std::string(5000, 'x')}});
  });
  stopper.join();
  ASSERT_TRUE(typed) << "the text was reported typed";
  EXPECT_EQ(typed->code(), 10);
  EXPECT_EQ(typed->message(), "The display is gone (the X server at " + desktop.display() +
                                  " closed the connection).");
  for (const char* action : {"cursor_position", "left_click", "screenshot"}) {
    const auto error = testing::thrownError([&] { agent.run(action); });
    ASSERT_TRUE(error) << action;
    EXPECT_EQ(error->message(),
              "The display is gone (no X server answers at " + desktop.display() + ").")
        << action;
  }
}

}  // namespace
}  // namespace tolvin
