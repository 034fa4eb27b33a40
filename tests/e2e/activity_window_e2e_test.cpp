// The Activity window end to end: `tolvin` with a display, paired to the local service, performs
// a few commands; a person then presses Ctrl+Shift+A in its window, and the Activity window is
// read through the accessibility bus.
// Before Xlib, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/args.h"
#include "platform/subprocess.h"
#include "support/devservice_process.h"
#include "support/e2e_agent.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

Window activeWindow(::Display* x) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  Window active = None;
  if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_ACTIVE_WINDOW", False), 0, 1,
                         False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (count == 1) active = *reinterpret_cast<Window*>(data);
    XFree(data);
  }
  return active;
}

// The managed window of process `pid` titled "Tolvin", if it shows.
std::optional<Window> appWindow(::Display* x, pid_t pid) {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  std::optional<Window> found;
  if (XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_CLIENT_LIST", False), 0,
                         1024, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return found;
  }
  const auto* windows = reinterpret_cast<const Window*>(data);
  for (unsigned long i = 0; i < count && !found; ++i) {
    unsigned char* owner = nullptr;
    unsigned long n = 0;
    if (XGetWindowProperty(x, windows[i], XInternAtom(x, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &n, &after, &owner) == Success &&
        owner != nullptr) {
      char* name = nullptr;
      const bool titled =
          XFetchName(x, windows[i], &name) && name != nullptr && std::string(name) == "Tolvin";
      if (name != nullptr) XFree(name);
      if (n == 1 && titled && pid_t(*reinterpret_cast<const unsigned long*>(owner)) == pid) {
        found = windows[i];
      }
      XFree(owner);
    }
  }
  XFree(data);
  return found;
}

// Asks the window manager to make `window` the active one, as a task bar does on a click.
void activate(::Display* x, Window window) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(x);
}

// Presses the keys down in order and lets them go in reverse, as fingers do.
void pressChord(::Display* x, const std::vector<KeySym>& keys) {
  for (const KeySym key : keys) XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), True, CurrentTime);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, *key), False, CurrentTime);
  }
  XFlush(x);
}

// Runs the Activity window's reader with `steps`; its output when it failed.
std::string readActivity(const std::vector<std::string>& steps,
                         const std::vector<std::string>& env) {
  std::string out;
  std::vector<std::string> args = {std::string(TOLVIN_TESTS_DIR) + "/history/activity_atspi.py"};
  args.insert(args.end(), steps.begin(), steps.end());
  auto reader = Subprocess::spawn({.executable = "/usr/bin/python3",
                                   .args = args,
                                   .environment = env,
                                   .onOutput = [&](std::string_view s) { out += s; },
                                   .onErrorOutput = [&](std::string_view s) { out += s; }});
  const auto status = reader->waitFor(60s);
  reader->waitForOutput(5s);
  if (status && status->code == 0) return "";
  return out.empty() ? std::string("the reader failed") : out;
}

TEST(ActivityWindowEndToEndTest, CtrlShiftAShowsTheCommandsNewestFirstWithoutTypedText) {
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path());
  const auto device = service.admin("POST", "/admin/devices", {{"user", "alice"}});
  testing::OwnXServer x;
  ASSERT_GE(x.number(), 0) << "Xvfb did not start";
  const std::string display = ":" + std::to_string(x.number());
  const auto env = environmentWith({{"XDG_CONFIG_HOME", dir.path().string()},
                                    {"XDG_STATE_HOME", (dir.path() / "state").string()},
                                    {"TOLVIN_TEST_PROFILE", "1"},
                                    {"DISPLAY", display}});
  const auto wm = Subprocess::spawn({.executable = "/usr/bin/openbox",
                                     .args = {"--sm-disable"},
                                     .environment = environmentWith({{"DISPLAY", display}})});
  std::unique_ptr<::Display, int (*)(::Display*)> xconn(XOpenDisplay(display.c_str()),
                                                        XCloseDisplay);
  ASSERT_NE(xconn, nullptr);

  // Its web page from the local service; asked before about agents: the window is all there is.
  std::filesystem::create_directories(dir.path() / "app.tolvin.Tolvin.test");
  std::ofstream(dir.path() / "app.tolvin.Tolvin.test" / "settings.json")
      << Json{{"appURL", service.origin() + "/"}, {"agentsAsked", true}}.dump();
  const auto app = testing::pairAndStart(service, device, env, {});
  ASSERT_TRUE(app);
  const std::string secret = "Tr0ub4dor&3-never-shown";
  const std::vector<std::pair<std::string, Json>> commands = {
      {"left_click", {{"coordinate", {640, 360}}}},
      {"type", {{"text", secret}}},
      {"key", {{"text", "ctrl+l"}}},
      {"cursor_position", Json::object()},
  };
  for (const auto& [action, args] : commands) {
    const Json result = testing::sendCommand(service, device, action, args);
    ASSERT_EQ(result["ok"], true) << action << " " << result.dump();
  }

  // The person brings the app's window forward and presses the keys in it.
  std::optional<Window> window;
  for (int i = 0; i < 600 && !window; ++i) {
    window = appWindow(xconn.get(), app->pid());
    if (!window) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(window) << "the app showed no window";
  for (int i = 0; i < 100 && activeWindow(xconn.get()) != *window; ++i) {
    if (i % 10 == 0) activate(xconn.get(), *window);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(activeWindow(xconn.get()), *window) << "the app's window did not come forward";
  pressChord(xconn.get(), {XK_Control_L, XK_Shift_L, XK_a});

  const std::string failed = readActivity(
      {"entries:" + Json(std::vector<std::string>{"Read the pointer position", "Pressed Ctrl+L",
                                                  "Typed 23 characters", "Clicked at 640, 360"})
                        .dump(),
       "absent:Tr0ub4dor", "absent:never-shown"},
      env);
  EXPECT_EQ(failed, "");

  app->signal(SIGTERM);
  EXPECT_TRUE(app->waitFor(10s));
}

}  // namespace
}  // namespace tolvin
