// `tolvin` on a desktop without a tray, as a person meets it: started at login in the
// background, its window is there minimised, its menu bar has the status menu's items under
// "Agents", and closing it minimises it. When a tray appears, the status item registers with
// the same items, the "Agents" menu goes and closing hides the window; when the tray goes
// again, the window comes back minimised.
// Before Xlib, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/args.h"
#include "platform/subprocess.h"
#include "support/e2e_agent.h"
#include "support/temp_dir.h"
#include "support/tray.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::runUntil;

const std::string kMenuReader = std::string(TOLVIN_TESTS_DIR) + "/e2e/atspi_menu.py";

// The items of the menu bar's menu `title`, as the accessibility bus shows them; none when no
// such menu shows within the wait (or, with `absent`, while one still shows).
std::optional<std::vector<std::string>> windowMenu(const std::string& title, bool absent = false) {
  std::string out;
  std::vector<std::string> args = {kMenuReader, "tolvin", title, "60"};
  if (absent) args.push_back("--absent");
  auto reader = Subprocess::spawn({.executable = "/usr/bin/python3",
                                   .args = args,
                                   .onOutput = [&](std::string_view s) { out += s; },
                                   .onErrorOutput = [](std::string_view) {}});
  const auto status = reader->waitFor(90s);
  reader->waitForOutput(5s);
  if (!status || status->code != 0) return std::nullopt;
  if (absent) return std::vector<std::string>{};
  return Json::parse(out).get<std::vector<std::string>>();
}

// How the window manager has a window: managed and shown, managed and minimised, or not
// managed at all (hidden).
enum class Shown { Normal, Minimised, Hidden };

class WindowManagerView {
 public:
  explicit WindowManagerView(const std::string& display)
      : x_(XOpenDisplay(display.c_str()), XCloseDisplay) {}
  bool connected() const { return x_ != nullptr; }

  // The managed window of process `pid` titled "Tolvin", once it shows.
  std::optional<Window> findWindow(pid_t pid) {
    for (const Window w : windows(DefaultRootWindow(x_.get()), "_NET_CLIENT_LIST", XA_WINDOW)) {
      const auto owner = cardinals(w, "_NET_WM_PID");
      char* name = nullptr;
      const bool titled =
          XFetchName(x_.get(), w, &name) && name != nullptr && std::string(name) == "Tolvin";
      if (name != nullptr) XFree(name);
      if (titled && !owner.empty() && pid_t(owner[0]) == pid) return w;
    }
    return std::nullopt;
  }

  Shown shown(Window window) {
    const auto managed = windows(DefaultRootWindow(x_.get()), "_NET_CLIENT_LIST", XA_WINDOW);
    if (std::find(managed.begin(), managed.end(), window) == managed.end()) return Shown::Hidden;
    const Atom wmState = XInternAtom(x_.get(), "WM_STATE", False);
    const auto state = property(window, "WM_STATE", wmState);
    return !state.empty() && state[0] == IconicState ? Shown::Minimised : Shown::Normal;
  }

  // What a task bar does on a click: the window manager brings the window forward.
  void activate(Window window) { clientMessage(window, "_NET_ACTIVE_WINDOW", {2, CurrentTime}); }
  // What the title bar's close button does: the window manager asks the window to close.
  void close(Window window) { clientMessage(window, "_NET_CLOSE_WINDOW", {CurrentTime, 2}); }

  bool waitFor(Window window, Shown wanted) {
    for (int i = 0; i < 200; ++i) {
      if (shown(window) == wanted) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  std::vector<unsigned long> property(Window window, const char* name, Atom type) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(x_.get(), window, XInternAtom(x_.get(), name, False), 0, 1024, False,
                           type, &actual, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32) {
        const auto* longs = reinterpret_cast<unsigned long*>(data);
        values.assign(longs, longs + count);
      }
      XFree(data);
    }
    return values;
  }
  std::vector<unsigned long> cardinals(Window window, const char* name) {
    return property(window, name, XA_CARDINAL);
  }
  std::vector<Window> windows(Window window, const char* name, Atom type) {
    const auto values = property(window, name, type);
    return {values.begin(), values.end()};
  }
  void clientMessage(Window window, const char* type, std::vector<long> data) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x_.get(), type, False);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(x_.get(), DefaultRootWindow(x_.get()), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x_.get());
  }

  std::unique_ptr<::Display, int (*)(::Display*)> x_;
};

// The status menu's lines that the window's "Agents" menu shows too.
std::vector<std::string> sharedLines(const std::vector<testing::TrayMenuEntry>& tray) {
  std::vector<std::string> lines;
  for (const auto& entry : tray) {
    const std::string& line = entry.line;
    if (line == "---" || line == "Open Tolvin" || line.find("Open at Login") != std::string::npos ||
        line.rfind("Quit Tolvin", 0) == 0) {
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> withoutSeparators(std::vector<std::string> lines) {
  lines.erase(std::remove(lines.begin(), lines.end(), "---"), lines.end());
  return lines;
}

TEST(TraylessDesktopTest, TheWindowStandsInForTheTrayUntilOneAppearsAndAgainWhenItGoes) {
  testing::TempDir dir;
  testing::OwnXServer x;
  ASSERT_GE(x.number(), 0) << "Xvfb did not start";
  const std::string display = ":" + std::to_string(x.number());
  const auto wm = Subprocess::spawn({.executable = "/usr/bin/openbox",
                                     .args = {"--sm-disable"},
                                     .environment = environmentWith({{"DISPLAY", display}})});
  WindowManagerView view(display);
  ASSERT_TRUE(view.connected());
  fs::create_directories(dir.path() / "config" / "app.tolvin.Tolvin.test");
  std::ofstream(dir.path() / "config" / "app.tolvin.Tolvin.test" / "settings.json")
      << R"({"appURL": "http://127.0.0.1:9"})";
  auto app = Subprocess::spawn(
      {.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
       .args = {"--background"},
       .environment = environmentWith({{"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                       {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                       {"XDG_STATE_HOME", (dir.path() / "state").string()},
                                       {"TOLVIN_TEST_PROFILE", "1"},
                                       {"DISPLAY", display}}),
       .onErrorOutput = [](std::string_view) {}});

  // No tray: started in the background, the window is there, minimised.
  std::optional<Window> window;
  for (int i = 0; i < 600 && !window; ++i) {
    window = view.findWindow(app->pid());
    if (!window) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(window) << "no window without a tray";
  EXPECT_TRUE(view.waitFor(*window, Shown::Minimised));

  // Its menu bar has the status menu's items.
  const auto agents = windowMenu("Agents");
  ASSERT_TRUE(agents) << "no Agents menu without a tray";
  ASSERT_FALSE(agents->empty());
  EXPECT_EQ(agents->front().rfind("Agents on this computer: ", 0), 0u) << agents->front();
  // (Whether it is paired depends on the test profile's keyring: the tray's menu, below, must
  // say the same.)
  for (const char* item :
       {"Coding folders\u2026", "Activity\u2026", "Devices in Tolvin Settings\u2026"}) {
    EXPECT_NE(std::find(agents->begin(), agents->end(), item), agents->end())
        << item << " in " << ::testing::PrintToString(*agents);
  }

  // Closed through the window manager, it minimises: nothing else would bring it back.
  view.activate(*window);
  ASSERT_TRUE(view.waitFor(*window, Shown::Normal));
  view.close(*window);
  EXPECT_TRUE(view.waitFor(*window, Shown::Minimised));

  // A tray appears: the status item registers, with the same items, and the window's menu goes.
  std::optional<testing::Tray> tray(std::in_place);
  ASSERT_TRUE(tray->waitForItem()) << "the status item did not register with the new tray";
  std::vector<testing::TrayMenuEntry> entries;
  EXPECT_TRUE(runUntil([&] {
    entries = tray->menu();
    return sharedLines(entries) == withoutSeparators(*agents);
  })) << ::testing::PrintToString(sharedLines(entries));
  EXPECT_TRUE(windowMenu("Agents", /*absent=*/true)) << "the Agents menu stayed with a tray";

  // Now closing hides the window: the tray brings it back.
  view.activate(*window);
  ASSERT_TRUE(view.waitFor(*window, Shown::Normal));
  view.close(*window);
  EXPECT_TRUE(view.waitFor(*window, Shown::Hidden));

  // The tray goes: the hidden window comes back minimised, with its Agents menu.
  tray.reset();
  EXPECT_TRUE(view.waitFor(*window, Shown::Minimised)) << "the app was left out of reach";
  EXPECT_TRUE(windowMenu("Agents")) << "no Agents menu once the tray went";

  app->signal(SIGTERM);
  const auto ended = app->waitFor(20s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 0);
  wm->signal(SIGTERM);
  wm->waitFor(10s);
}

// With a tray, a start in the background shows no window until the person asks for it; the
// tray's "Open at Login" adds and removes the login entry.
TEST(TraylessDesktopTest, WithATrayABackgroundStartShowsNoWindowUntilAskedFor) {
  testing::TempDir dir;
  testing::OwnXServer x;
  ASSERT_GE(x.number(), 0) << "Xvfb did not start";
  const std::string display = ":" + std::to_string(x.number());
  const auto wm = Subprocess::spawn({.executable = "/usr/bin/openbox",
                                     .args = {"--sm-disable"},
                                     .environment = environmentWith({{"DISPLAY", display}})});
  WindowManagerView view(display);
  ASSERT_TRUE(view.connected());
  const fs::path config = dir.path() / "config";
  fs::create_directories(config / "app.tolvin.Tolvin.test");
  std::ofstream(config / "app.tolvin.Tolvin.test" / "settings.json")
      << R"({"appURL": "http://127.0.0.1:9"})";
  testing::Tray tray;
  auto app = Subprocess::spawn(
      {.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
       .args = {"--background"},
       .environment = environmentWith({{"XDG_CONFIG_HOME", config.string()},
                                       {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                       {"XDG_STATE_HOME", (dir.path() / "state").string()},
                                       {"TOLVIN_TEST_PROFILE", "1"},
                                       {"DISPLAY", display}}),
       .onErrorOutput = [](std::string_view) {}});
  ASSERT_TRUE(tray.waitForItem()) << "the status item did not register";
  const auto entry = [&](const std::string& line) {
    for (const auto& e : tray.menu()) {
      if (e.line == line) return e.id;
    }
    return -1;
  };
  ASSERT_TRUE(runUntil([&] { return entry("Open Tolvin") >= 0; }));
  EXPECT_FALSE(view.findWindow(app->pid())) << "a window in the background";

  const fs::path login = config / "autostart" / "app.tolvin.Tolvin.desktop";
  tray.click(entry("[ ] Open at Login"));
  EXPECT_TRUE(runUntil([&] { return fs::exists(login) && entry("[x] Open at Login") >= 0; }));
  tray.click(entry("[x] Open at Login"));
  EXPECT_TRUE(runUntil([&] { return !fs::exists(login) && entry("[ ] Open at Login") >= 0; }));

  // Seconds later, still no window; the tray's "Open Tolvin" (the menu rebuilt meanwhile, with
  // new ids) brings it.
  EXPECT_FALSE(view.findWindow(app->pid())) << "a window in the background";
  std::optional<Window> window;
  tray.click(entry("Open Tolvin"));
  EXPECT_TRUE(runUntil([&] { return (window = view.findWindow(app->pid())).has_value(); }));
  if (window) {
    EXPECT_TRUE(view.waitFor(*window, Shown::Normal));
  }

  app->signal(SIGTERM);
  EXPECT_TRUE(app->waitFor(20s));
  wm->signal(SIGTERM);
  wm->waitFor(10s);
}

}  // namespace
}  // namespace tolvin
