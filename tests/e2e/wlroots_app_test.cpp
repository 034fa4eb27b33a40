// `tolvin`, the desktop application, on a private wlroots desktop (sway headless), end to end:
// paired through the local service, it needs no consent, and every action of the dispatcher
// reaches a native Wayland window that reports it; the banner shows above it without taking
// its focus.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/args.h"
#include "faults/desktop_session.h"
#include "platform/linux/wlroots_session.h"
#include "platform/subprocess.h"
#include "support/desktop_e2e_checks.h"
#include "support/e2e_agent.h"
#include "support/picture.h"
#include "support/scoped_env.h"
#include "support/sway_desktop.h"
#include "support/witness_events.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::SwayDesktop;
using testing::TestWindow;
namespace fs = std::filesystem;

using testing::printed;
using testing::seen;
using testing::seenCount;
using testing::valueOf;

class WlrootsAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(witness_);
    ASSERT_TRUE(session_.pair()) << "pairing failed";
    output_ = std::make_shared<std::pair<std::mutex, std::string>>();
    const auto keep = [out = output_](std::string_view s) {
      std::lock_guard lock(out->first);
      out->second += s;
    };
    // As root, not as a person: the compositor's socket belongs to its own user.
    app_ = Subprocess::spawn({.executable = session_.executable().string(),
                              // The socket by its name in the runtime folder, as a session names
                              // it: WebKit's web process finds the display only so.
                              .environment = appEnvironment(),
                              .onOutput = keep,
                              .onErrorOutput = keep});
  }
  void TearDown() override {
    if (app_) {
      app_->signal(SIGTERM);
      if (!app_->waitFor(10s)) app_->signal(SIGKILL);
    }
  }
  Json command(const std::string& action, const Json& args = Json::object()) {
    return session_.command(action, args);
  }
  // The environment the application runs in on this desktop.
  std::vector<std::string> appEnvironment() const {
    return session_.environment({{"XDG_RUNTIME_DIR", sway_.socket().parent_path().string()},
                                 {"WAYLAND_DISPLAY", sway_.socket().filename().string()},
                                 {"XDG_SESSION_TYPE", "wayland"},
                                 {"XDG_CURRENT_DESKTOP", "sway"}});
  }
  std::string output() const {
    std::lock_guard lock(output_->first);
    return output_->second;
  }

  testing::DesktopSession session_{{.ownProgram = true}};
  SwayDesktop sway_;
  std::unique_ptr<TestWindow> witness_ = sway_.witness();
  std::shared_ptr<Subprocess> app_;
  std::shared_ptr<std::pair<std::mutex, std::string>> output_;
};

TEST_F(WlrootsAppTest, EveryActionReachesTheDesktopWithoutAskingAndTheBannerKeepsItsPlace) {
  TestWindow& w = *witness_;

  // No question: the first screenshot shows the witness's four quarters.
  const Json shot = command("screenshot");
  ASSERT_EQ(shot["ok"], true) << shot.dump() << output();
  int width = 0, height = 0;
  const auto rgb = testing::decodePicture(shot["result"]["image"], width, height);
  ASSERT_FALSE(rgb.empty());
  const double scale = double(SwayDesktop::kWidth) / width;
  const auto colourAt = [&](double fx, double fy) {
    const std::size_t at = (std::size_t(fy * height) * width + std::size_t(fx * width)) * 3;
    return std::array{rgb[at] > 128 ? 1 : 0, rgb[at + 1] > 128 ? 1 : 0, rgb[at + 2] > 128 ? 1 : 0};
  };
  EXPECT_EQ(colourAt(0.25, 0.3), (std::array{1, 0, 0}));
  EXPECT_EQ(colourAt(0.75, 0.3), (std::array{0, 1, 0}));
  EXPECT_EQ(colourAt(0.25, 0.75), (std::array{0, 0, 1}));
  EXPECT_EQ(colourAt(0.75, 0.75), (std::array{1, 1, 1}));
  const Json zoomed = command("zoom", {{"region", {0, 0, width / 2, height / 2}}});
  EXPECT_EQ(zoomed["ok"], true) << zoomed.dump();

  const auto at = [&](double x, double y) { return Json{x / scale, y / scale}; };
  struct Click {
    const char* action;
    double x, y;
    int button, releases;
  };
  for (const Click& c :
       {Click{"left_click", 1500, 150, 1, 1}, Click{"right_click", 1800, 300, 3, 1},
        Click{"middle_click", 150, 1000, 2, 1}, Click{"double_click", 1400, 700, 1, 2},
        Click{"triple_click", 1600, 800, 1, 3}}) {
    SCOPED_TRACE(c.action);
    w.clear();
    const Json result = command(c.action, {{"coordinate", at(c.x, c.y)}});
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_TRUE(seen(w, {{"event", "release"}, {"button", c.button}}, c.releases)) << printed(w);
    EXPECT_EQ(seenCount(w, {{"event", "press"}, {"button", c.button}}), c.releases) << printed(w);
    for (const auto& line : w.lines()) {
      const Json e = Json::parse(line, nullptr, false);
      if (!e.is_object() || !e.contains("x")) continue;
      EXPECT_NEAR(e["x"].get<double>(), c.x, scale + 1) << line;
      EXPECT_NEAR(e["y"].get<double>(), c.y, scale + 1) << line;
    }
  }

  EXPECT_EQ(command("mouse_move", {{"coordinate", at(1500, 500)}})["ok"], true);
  const Json moved = at(1500, 500);
  EXPECT_EQ(command("cursor_position")["result"].value("note", ""),
            "x=" + std::to_string(int(moved[0].get<double>())) +
                " y=" + std::to_string(int(moved[1].get<double>())));

  w.clear();
  EXPECT_EQ(command("left_click_drag",
                    {{"start_coordinate", at(1400, 200)}, {"coordinate", at(1800, 700)}})["ok"],
            true);
  testing::expectDragSeen(w, {1400, 200}, {1800, 700}, scale + 1);

  w.clear();
  for (const std::string direction : {"down", "up", "left", "right"}) {
    EXPECT_EQ(command("scroll", {{"coordinate", at(1500, 500)},
                                 {"scroll_direction", direction},
                                 {"scroll_amount", 2}})["ok"],
              true);
  }
  for (const std::string direction : {"down", "up", "left", "right"}) {
    EXPECT_TRUE(seen(w, {{"event", "scroll"}, {"direction", direction}}, 2))
        << direction << printed(w);
  }

  // Any text is typed exactly, whatever the desktop's own layout: the virtual keyboard brings
  // the keys it needs.
  w.clear();
  const std::string text = "Hi, there! héllo 漢字 🙂";
  const Json typed = command("type", {{"text", text}});
  EXPECT_EQ(typed["ok"], true) << typed.dump();
  EXPECT_TRUE(seen(w, {{"event", "text"}, {"text", text}})) << printed(w);
  EXPECT_EQ(command("key", {{"text", "ctrl+a"}})["ok"], true);
  EXPECT_TRUE(seen(w, {{"event", "key"}, {"char", "a"}, {"state", "c"}})) << printed(w);
  EXPECT_EQ(command("key", {{"text", "BackSpace"}})["ok"], true);
  EXPECT_TRUE(seen(w, {{"event", "text"}, {"text", ""}})) << printed(w);

  // Apps: the witness is listed by its app id (it has no desktop entry), and in front; an
  // entry in the data folder is launched.
  const Json apps = command("list_apps");
  EXPECT_EQ(apps["ok"], true) << apps.dump();
  EXPECT_EQ(apps["result"].value("app", ""), "wayland_witness.py") << apps.dump();  // in front
  EXPECT_NE(apps["result"].value("note", "").find("wayland_witness.py"), std::string::npos);
  const fs::path marker = session_.home() / "launched";
  const fs::path entries =
      fs::path(valueOf(session_.environment(), "XDG_DATA_HOME")) / "applications";
  fs::create_directories(entries);
  std::ofstream(entries / "e2e-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=E2E Probe\nExec=/usr/bin/touch "
      << marker.string() << "\n";
  const Json opened = command("open_app", {{"text", "E2E Probe"}});
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(marker)) << opened.dump();
  // The banner is up while the agent acts: at the top centre, over the witness, which kept
  // the keyboard all along.
  EXPECT_EQ(command("mouse_move", {{"coordinate", at(1500, 500)}})["ok"], true);
  EXPECT_EQ(seenCount(w, {{"event", "focus"}, {"focused", false}}), 0) << printed(w);
  {
    testing::ScopedEnv env;
    env.set("WAYLAND_DISPLAY", valueOf(sway_.environment(), "WAYLAND_DISPLAY"));
    const auto looking = startWlrootsSession();
    const Pixels* screen = looking->frames()->frameAfter(std::chrono::steady_clock::now(), 2s);
    ASSERT_NE(screen, nullptr);
    int differing = 0;
    for (int x = 860; x <= 1060; x += 20) {
      const std::uint8_t* p = screen->bytes() + std::size_t(30) * screen->stride + x * 4;
      const bool red = p[2] > 128 && p[1] < 128 && p[0] < 128;
      const bool green = p[1] > 128 && p[2] < 128 && p[0] < 128;
      differing += !red && !green;
    }
    EXPECT_GT(differing, 5) << "no banner at the top centre";

    // Stop, pressed as a person would: the agents are paused and the banner goes.
    looking->frames()->release();
    testing::expectStopPausesTheAgents(*looking, session_.settingsFile());
  }
  EXPECT_EQ(output().find("\"token\""), std::string::npos);
}

// A button the agent holds down is let go when the agent ends: the desktop application on
// SIGTERM, then the agent alone (--headless) on SIGINT, paired as a device of its own (the
// service may still hold the first one's last poll, which would take its command).
TEST_F(WlrootsAppTest, AButtonHeldWhenTheAgentEndsIsLetGo) {
  TestWindow& w = *witness_;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int signal;
  };
  Json device = session_.device();
  for (const Case& c : {Case{"the desktop application", {}, SIGTERM},
                        Case{"the agent alone", {"--headless"}, SIGINT}}) {
    SCOPED_TRACE(c.name);
    if (!app_) {
      device = session_.service().admin("POST", "/admin/devices",
                                        {{"user", "alice"}, {"name", "headless"}});
      ASSERT_TRUE(testing::pairDevice(session_.service(), device, appEnvironment()));
      const auto keep = [out = output_](std::string_view s) {
        std::lock_guard lock(out->first);
        out->second += s;
      };
      app_ = Subprocess::spawn({.executable = session_.executable().string(),
                                .args = c.args,
                                .environment = appEnvironment(),
                                .onOutput = keep,
                                .onErrorOutput = keep});
    }
    w.clear();
    const Json down = testing::sendCommand(session_.service(), device, "left_mouse_down",
                                           {{"coordinate", {700, 300}}});
    ASSERT_EQ(down["ok"], true) << down.dump() << output();
    ASSERT_TRUE(seen(w, {{"event", "press"}, {"button", 1}})) << printed(w);
    EXPECT_EQ(seenCount(w, {{"event", "release"}}), 0) << printed(w);
    app_->signal(c.signal);
    const auto status = app_->waitFor(20s);
    ASSERT_TRUE(status) << "the agent did not end";
    app_.reset();
    EXPECT_TRUE(seen(w, {{"event", "release"}, {"button", 1}})) << printed(w);
  }
}

// A session may name its display by the socket's absolute path, which every Wayland client
// takes, while the window's web process, in its sandbox, finds only a socket named in the
// runtime folder: here the socket lies in another folder altogether. The web app still shows.
TEST(WlrootsAppDisplayTest, AnAbsoluteWaylandDisplayStillShowsTheWebApp) {
  testing::DesktopSession session{{.ownProgram = true}};
  const SwayDesktop sway;
  const testing::TempDir shots;
  auto output = std::make_shared<std::pair<std::mutex, std::string>>();
  const auto keep = [output](std::string_view s) {
    std::lock_guard lock(output->first);
    output->second += s;
  };
  const auto printedSoFar = [output] {
    std::lock_guard lock(output->first);
    return output->second;
  };
  const auto app = Subprocess::spawn(
      {.executable = session.executable().string(),
       .environment = session.environment({{"WAYLAND_DISPLAY", sway.socket().string()},
                                           {"XDG_SESSION_TYPE", "wayland"},
                                           {"XDG_CURRENT_DESKTOP", "sway"},
                                           {"TOLVIN_SNAPSHOT", shots.path() / "page.png"}}),
       .onOutput = keep,
       .onErrorOutput = keep});
  bool shown = false;
  for (int i = 0; i < 600 && !shown && app->running(); ++i) {
    shown = printedSoFar().find("snapshot ") != std::string::npos;
    if (!shown) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(shown) << printedSoFar();
  EXPECT_TRUE(app->running()) << "the app ended: " << printedSoFar();
  std::error_code noFile;
  EXPECT_GT(fs::file_size(shots.path() / "page.png", noFile), 0u) << noFile.message();
  app->signal(SIGTERM);
  if (!app->waitFor(10s)) app->signal(SIGKILL);
}

}  // namespace
}  // namespace tolvin
