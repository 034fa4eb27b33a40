// `tolvin` with a display, end to end: the activity banner as a person meets it, on an X server
// of the test's own with openbox, found through the accessibility bus and stopped with a click.
// Before Xlib, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/args.h"
#include "platform/processes.h"
#include "platform/subprocess.h"
#include "shell/single_instance.h"
#include "support/devservice_process.h"
#include "support/e2e_agent.h"
#include "support/picture.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

const std::string kFinder = std::string(TOLVIN_TESTS_DIR) + "/e2e/banner_atspi.py";

// The banner as the accessibility bus shows it: {"app", "label", "stop"}, or null when the
// wait for `mode` ("shown" or "gone") ran out.
Json askAccessibility(const std::string& mode, const std::vector<std::string>& env) {
  std::string out;
  auto finder = Subprocess::spawn({.executable = "/usr/bin/python3",
                                   .args = {kFinder, mode, "10"},
                                   .environment = env,
                                   .onOutput = [&](std::string_view s) { out += s; },
                                   .onErrorOutput = [](std::string_view) {}});
  const auto status = finder->waitFor(20s);
  finder->waitForOutput(5s);
  if (!status || status->code != 0) return nullptr;
  return out.empty() ? Json::object() : Json::parse(out);
}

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

// Asks the window manager to make `window` the active one, as a pager would.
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

bool pausedIn(const std::filesystem::path& settings) {
  std::ifstream in(settings);
  const Json stored = Json::parse(in, nullptr, false);
  return stored.is_object() && stored.value("paused", false);
}

TEST(DesktopTest, TheBannerShowsWhileAnAgentActsAndAClickOnStopPausesIt) {
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path());
  const auto device = service.admin("POST", "/admin/devices", {{"user", "alice"}});
  std::optional<testing::OwnXServer> x(std::in_place);
  ASSERT_GE(x->number(), 0) << "Xvfb did not start";
  const std::string display = ":" + std::to_string(x->number());
  const auto desktop = environmentWith({{"DISPLAY", display}});
  const auto env = environmentWith({{"XDG_CONFIG_HOME", dir.path().string()},
                                    {"TOLVIN_TEST_PROFILE", "1"},
                                    {"DISPLAY", display}});
  const auto wm = Subprocess::spawn(
      {.executable = "/usr/bin/openbox", .args = {"--sm-disable"}, .environment = desktop});
  const auto window =
      Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin-test-window",
                         .environment = desktop,
                         .onOutput = [](std::string_view) {}});
  std::unique_ptr<::Display, int (*)(::Display*)> xconn(XOpenDisplay(display.c_str()),
                                                        XCloseDisplay);
  ASSERT_NE(xconn, nullptr);
  for (int i = 0; i < 100 && activeWindow(xconn.get()) == None; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  const Window focused = activeWindow(xconn.get());
  ASSERT_NE(focused, Window(None)) << "the test window never got the focus";

  const auto agent = testing::pairAndStart(service, device, env, {});
  ASSERT_TRUE(agent);
  // tolvin opens its window in front; the person then goes back to the window they work in.
  for (int i = 0; i < 100 && activeWindow(xconn.get()) == focused; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  activate(xconn.get(), focused);
  for (int i = 0; i < 100 && activeWindow(xconn.get()) != focused; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(activeWindow(xconn.get()), focused) << "the test window did not come back to front";
  const auto command = [&](const std::string& action, const Json& args = Json::object()) {
    return testing::sendCommand(service, device, action, args);
  };

  EXPECT_EQ(command("cursor_position")["ok"], true);
  const Json shown = askAccessibility("shown", env);
  ASSERT_TRUE(shown.contains("stop")) << "no banner on the accessibility bus";
  EXPECT_EQ(shown["label"], "Tolvin agent is using your computer");

  // The banner is on the screen like any window: the agent's own screenshot shows its red dot,
  // 18 pixels into the banner, which is centred on the 1024 pixels of the screen and ends 12
  // pixels after Stop.
  const auto& stop = shown["stop"];
  const int left = 1024 - (int(stop[0]) + int(stop[2]) + 12);
  const Json shot = command("screenshot");
  ASSERT_EQ(shot["ok"], true) << shot.dump();
  int width = 0, height = 0;
  const auto rgb = testing::decodePicture(shot["result"]["image"], width, height);
  ASSERT_FALSE(rgb.empty());
  const double scale = width / 1024.0;
  const std::size_t dot = 3 * (std::size_t(std::lround((12 + 20) * scale)) * width +
                               std::size_t(std::lround((left + 18) * scale)));
  EXPECT_GT(rgb[dot], 180) << "red at the banner's dot";
  EXPECT_LT(rgb[dot + 1], 110);
  EXPECT_EQ(activeWindow(xconn.get()), focused) << "showing the banner took the focus";

  // A person's click on Stop.
  XTestFakeMotionEvent(xconn.get(), -1, int(stop[0]) + int(stop[2]) / 2,
                       int(stop[1]) + int(stop[3]) / 2, CurrentTime);
  XTestFakeButtonEvent(xconn.get(), 1, True, CurrentTime);
  XTestFakeButtonEvent(xconn.get(), 1, False, CurrentTime);
  XFlush(xconn.get());
  const auto settings = dir.path() / "app.tolvin.Tolvin.test" / "settings.json";
  for (int i = 0; i < 100 && !pausedIn(settings); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(pausedIn(settings)) << "Stop did not pause the agents";
  EXPECT_FALSE(askAccessibility("gone", env).is_null()) << "the banner stayed after Stop";
  EXPECT_EQ(activeWindow(xconn.get()), focused) << "the click on Stop moved the focus";

  // Going on again, the banner shows for the next command; then the X server goes away under
  // it, and tolvin ends with it rather than act later on another session's display.
  {
    std::ofstream out(settings.string() + ".new");
    out << R"({"server":")" << service.origin() << R"(","paused":false})";
  }
  std::filesystem::rename(settings.string() + ".new", settings);
  EXPECT_EQ(command("cursor_position")["ok"], true);
  xconn.reset();
  x.reset();
  const auto status = agent->waitFor(10s);
  ASSERT_TRUE(status) << "tolvin outlived its display";
  EXPECT_FALSE(status->signaled);
  EXPECT_EQ(status->code, 0);
  window->signal(SIGTERM);
  wm->signal(SIGTERM);
  wm->waitFor(10s);
}

// Two copies of the application started at the same moment agree on which is the older: the
// newer one stays, and the older one quits cleanly (its handlers were in place before it was
// asked) instead of each asking the other to quit. The one left ends cleanly on SIGHUP too.
TEST(DesktopTest, OfTwoCopiesStartedTogetherTheNewerStaysAndTheOlderQuitsCleanly) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  testing::OwnXServer x;
  ASSERT_GE(x.number(), 0) << "Xvfb did not start";
  // A program of the test's own: no other process counts as one of its copies.
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  for (const char* file : {"tolvin", "tolvin-desktop.so"}) {
    fs::copy_file(fs::path(TOLVIN_BIN_DIR) / file, bin / file);
  }
  fs::create_directories(dir.path() / "config" / "app.tolvin.Tolvin.test");
  std::ofstream(dir.path() / "config" / "app.tolvin.Tolvin.test" / "settings.json")
      << R"({"appURL": "http://127.0.0.1:9"})";
  const auto env = environmentWith({{"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                    {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                    {"XDG_STATE_HOME", (dir.path() / "state").string()},
                                    {"TOLVIN_TEST_PROFILE", "1"},
                                    {"DISPLAY", ":" + std::to_string(x.number())}});
  const auto copy = [&] {
    return Subprocess::spawn({.executable = (bin / "tolvin").string(),
                              .environment = env,
                              .onErrorOutput = [](std::string_view) {}});
  };
  std::shared_ptr<Subprocess> copies[] = {copy(), copy()};
  std::optional<ProcessIdentity> ids[2];
  for (int i = 0; i < 2; ++i) {
    for (int look = 0; look < 500 && !ids[i]; ++look) {
      ids[i] = processIdentity(copies[i]->pid());
      if (ids[i] && ids[i]->executable != fs::canonical(bin / "tolvin")) ids[i].reset();
      if (!ids[i]) std::this_thread::sleep_for(10ms);  // another process's start
    }
    ASSERT_TRUE(ids[i]) << "copy " << i << " did not start";
  }
  const int older = startedBefore(*ids[0], *ids[1]) ? 0 : 1;
  const int newer = 1 - older;

  const auto ended = copies[older]->waitFor(60s);
  ASSERT_TRUE(ended) << "the older copy is still running";
  EXPECT_FALSE(ended->signaled) << "ended by signal " << ended->code;
  EXPECT_EQ(ended->code, 0);
  // Had the older copy asked the newer one to quit, it would have ended by now, or been killed
  // after the force-quit delay.
  EXPECT_FALSE(copies[newer]->waitFor(kForceQuitDelay + 1s)) << "the newer copy ended too";

  copies[newer]->signal(SIGHUP);
  const auto hungUp = copies[newer]->waitFor(20s);
  ASSERT_TRUE(hungUp) << "SIGHUP did not end the application";
  EXPECT_FALSE(hungUp->signaled) << "ended by signal " << hungUp->code;
  EXPECT_EQ(hungUp->code, 0);
}

}  // namespace
}  // namespace tolvin
