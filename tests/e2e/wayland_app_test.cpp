// `tolvin`, the desktop application, on a private GNOME Wayland desktop, end to end: paired
// through the local service, it asks the desktop once at the first command that needs the
// screen, and every action of the dispatcher reaches a native Wayland window that reports it;
// with XWayland, as GNOME sessions run it, the banner shows above the windows and its Stop works.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/args.h"
#include "core/keychain.h"
#include "fakes/fake_secret_store.h"
#include "platform/linux/portal_session_start.h"
#include "platform/subprocess.h"
#include "support/desktop_e2e_checks.h"
#include "support/devservice_process.h"
#include "support/e2e_agent.h"
#include "support/picture.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"
#include "support/wayland_desktop.h"
#include "support/witness_events.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::TestWindow;
using testing::WaylandDesktop;
using Consent = WaylandDesktop::Consent;
namespace fs = std::filesystem;

using testing::printed;
using testing::seen;
using testing::seenCount;
using testing::valueOf;

class WaylandAppTest : public ::testing::Test {
 protected:
  explicit WaylandAppTest(WaylandDesktop::X11 x11 = WaylandDesktop::X11::kNone) : desktop_(x11) {}

  void SetUp() override {
    const auto env = desktop_.environment();
    // The desktop's own keyring, where pairing keeps the device's token: one with a login
    // collection replaces the one the portal may have started without it.
    const fs::path keyrings = fs::path(valueOf(env, "XDG_DATA_HOME")) / "keyrings";
    fs::create_directories(keyrings);
    fs::permissions(keyrings, fs::perms::owner_all);
    std::ofstream(keyrings / "login.keyring")
        << "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\n"
           "lock-after=false\n";
    std::ofstream(keyrings / "default") << "login";
    keyring_ =
        Subprocess::spawn({.executable = "/usr/bin/gnome-keyring-daemon",
                           .args = {"--replace", "--foreground", "--components=secrets"},
                           .environment = env,
                           .ownProcessGroup = true,
                           .onErrorOutput = [](std::string_view text) {
                             std::fprintf(stderr, "keyring: %.*s", int(text.size()), text.data());
                           }});
    ASSERT_TRUE(ownedSoon("org.freedesktop.secrets")) << "no keyring on the desktop's bus";
    appEnv_ = env;
    appEnv_.push_back("TOLVIN_TEST_PROFILE=1");
    witness_ = desktop_.witness();
    ASSERT_TRUE(witness_);
  }
  void TearDown() override {
    if (agent_) {
      agent_->signal(SIGTERM);
      agent_->waitFor(10s);
    }
    if (keyring_) {
      keyring_->signal(SIGTERM);
      keyring_->waitFor(5s);
    }
  }

  bool ownedSoon(const char* name) {
    for (int i = 0; i < 200; ++i) {
      GVariant* reply = g_dbus_connection_call_sync(
          desktop_.bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
          1000, nullptr, nullptr);
      gboolean owned = FALSE;
      if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
      }
      if (owned) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Pairs the desktop application with the local service and starts it.
  void startApp() {
    // A program of the test's own: the desktop application makes older copies of its program
    // quit, and tests beside this one run the build's.
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    for (const char* file : {"tolvin", "tolvin-desktop.so"}) {
      fs::copy_file(fs::path(TOLVIN_BIN_DIR) / file, bin / file);
    }
    const std::string tolvin = (bin / "tolvin").string();
    std::string said;
    const auto pair = Subprocess::spawn({.executable = tolvin,
                                         .args = {"pair", "--server", service_.origin()},
                                         .environment = appEnv_,
                                         .input = device_["token"].get<std::string>() + "\n",
                                         .onOutput = [&](std::string_view s) { said += s; },
                                         .onErrorOutput = [&](std::string_view s) { said += s; }});
    const auto paired = pair->waitFor(60s);
    pair->waitForOutput(5s);
    ASSERT_TRUE(paired && paired->code == 0) << "pairing failed: " << said;
    agent_ = Subprocess::spawn({.executable = tolvin, .environment = appEnv_});
  }

  Json command(const std::string& action, const Json& args = Json::object()) {
    return testing::sendCommand(service_, device_, action, args);
  }
  // A command the desktop's question comes with, answered as the person would.
  Json answered(Consent consent, const std::string& action, const Json& args = Json::object()) {
    const auto answer = desktop_.answerConsent(consent);
    Json result = command(action, args);
    const auto status = answer->waitFor(20s);
    EXPECT_TRUE(status && status->code == 0) << "the desktop did not ask at " << action;
    return result;
  }

  WaylandDesktop desktop_;
  testing::TempDir dir_;
  testing::DevServiceProcess service_{dir_.path()};
  Json device_ = service_.admin("POST", "/admin/devices", {{"user", "alice"}});
  std::shared_ptr<Subprocess> keyring_;
  std::vector<std::string> appEnv_;
  std::unique_ptr<TestWindow> witness_;
  std::shared_ptr<Subprocess> agent_;
};

TEST_F(WaylandAppTest, AskedOnceThenEveryActionReachesTheDesktop) {
  ASSERT_NO_FATAL_FAILURE(startApp());
  TestWindow& w = *witness_;

  // Refused: the command says what to allow, and commands needing neither still work.
  const Json refused = answered(Consent::kRefuse, "left_click", {{"coordinate", {10, 10}}});
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_NE(refused["result"].value("error", "").find("allow remote control when Tolvin asks"),
            std::string::npos)
      << refused.dump();
  EXPECT_EQ(command("list_apps")["ok"], true);

  // Allowed at the first screenshot: the witness's four quarters.
  const Json shot = answered(Consent::kShare, "screenshot");
  ASSERT_EQ(shot["ok"], true) << shot.dump();
  int width = 0, height = 0;
  const auto rgb = testing::decodePicture(shot["result"]["image"], width, height);
  ASSERT_FALSE(rgb.empty());
  EXPECT_EQ(width, shot["result"]["width"].get<int>());
  const double scale = double(WaylandDesktop::kWidth) / width;
  const auto colourAt = [&](double fx, double fy) {
    const std::size_t at = (std::size_t(fy * height) * width + std::size_t(fx * width)) * 3;
    return std::array<int, 3>{rgb[at] > 128, rgb[at + 1] > 128, rgb[at + 2] > 128};
  };
  // Tolvin's own windows open at the top left, over the witness.
  EXPECT_EQ(colourAt(0.01, 0.02), (std::array{1, 0, 0}));
  EXPECT_EQ(colourAt(0.95, 0.05), (std::array{0, 1, 0}));
  EXPECT_EQ(colourAt(0.05, 0.95), (std::array{0, 0, 1}));
  EXPECT_EQ(colourAt(0.8, 0.8), (std::array{1, 1, 1}));
  const Json zoomed = command("zoom", {{"region", {0, 0, width / 2, height / 2}}});
  EXPECT_EQ(zoomed["ok"], true) << zoomed.dump();

  // Screen points in the screenshot's coordinates, clear of Tolvin's windows (top left).
  const auto at = [&](double x, double y) { return Json{x / scale, y / scale}; };
  // Tolvin's own windows have the keyboard: the first press on the witness is sometimes not
  // delivered to it on this desktop, or late. A right click brings it forward; the checks
  // below look at the button each command pressed.
  command("right_click", {{"coordinate", at(1700, 120)}});
  EXPECT_TRUE(seen(w, {{"event", "enter"}})) << printed(w);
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
    for (const auto& line : w.lines()) {
      const Json e = Json::parse(line, nullptr, false);
      if (!e.is_object() || !e.contains("x") || e["button"] != c.button) continue;
      EXPECT_NEAR(e["x"].get<double>(), c.x, scale + 1) << line;
      EXPECT_NEAR(e["y"].get<double>(), c.y, scale + 1) << line;
    }
  }

  EXPECT_EQ(command("mouse_move", {{"coordinate", at(1500, 500)}})["ok"], true);
  const std::string note = command("cursor_position")["result"].value("note", "");
  const Json moved = at(1500, 500);
  EXPECT_EQ(note, "x=" + std::to_string(int(moved[0].get<double>())) +
                      " y=" + std::to_string(int(moved[1].get<double>())))
      << note;

  w.clear();
  EXPECT_EQ(command("left_click_drag",
                    {{"start_coordinate", at(1400, 200)}, {"coordinate", at(1800, 700)}})["ok"],
            true);
  testing::expectDragSeen(w, {1400, 200}, {1800, 700}, scale + 1);

  // The desktop hands a window its horizontal wheel steps with the pointer's next event.
  w.clear();
  for (const std::string direction : {"down", "up", "left", "right"}) {
    EXPECT_EQ(command("scroll", {{"coordinate", at(1500, 500)},
                                 {"scroll_direction", direction},
                                 {"scroll_amount", 2}})["ok"],
              true);
  }
  EXPECT_EQ(command("mouse_move", {{"coordinate", at(1500, 520)}})["ok"], true);
  for (const std::string direction : {"down", "up", "left", "right"}) {
    EXPECT_TRUE(seen(w, {{"event", "scroll"}, {"direction", direction}}, 2))
        << direction << printed(w);
  }

  // The entry has the focus once the window has.
  w.clear();
  EXPECT_EQ(command("type", {{"text", "Hi, there!"}})["ok"], true);
  EXPECT_TRUE(seen(w, {{"event", "text"}, {"text", "Hi, there!"}})) << printed(w);
  EXPECT_EQ(command("key", {{"text", "ctrl+a"}})["ok"], true);
  EXPECT_TRUE(seen(w, {{"event", "key"}, {"char", "a"}, {"state", "c"}})) << printed(w);
  EXPECT_EQ(command("key", {{"text", "BackSpace"}})["ok"], true);
  EXPECT_TRUE(seen(w, {{"event", "text"}, {"text", ""}})) << printed(w);

  // What the desktop's layout cannot type is said, and nothing is typed.
  for (const std::string text : {"é", "中", "😀"}) {
    w.clear();
    const Json typed = command("type", {{"text", "x" + text}});
    if (typed["ok"] == true) {
      EXPECT_TRUE(seen(w, {{"event", "text"}, {"text", "x" + text}})) << printed(w);
      EXPECT_EQ(command("key", {{"text", "BackSpace"}, {"repeat", 2}})["ok"], true);
    } else {
      EXPECT_NE(typed["result"].value("error", "").find("cannot type"), std::string::npos)
          << typed.dump();
      ASSERT_TRUE(ownedSoon("org.freedesktop.secrets")) << "no keyring on the desktop's bus";
      EXPECT_EQ(seenCount(w, {{"event", "text"}}), 0) << printed(w);
    }
    std::fprintf(stderr, "typing %s: %s\n", text.c_str(), typed.dump().c_str());
  }

  // An entry in the data folder is launched through its desktop entry.
  const fs::path marker = dir_.path() / "launched";
  const fs::path apps = fs::path(valueOf(appEnv_, "XDG_DATA_HOME")) / "applications";
  fs::create_directories(apps);
  std::ofstream(apps / "e2e-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=E2E Probe\nExec=/usr/bin/touch "
      << marker.string() << "\n";
  const Json opened = command("open_app", {{"text", "E2E Probe"}});
  std::fprintf(stderr, "open_app: %s\n", opened.dump().c_str());
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(marker)) << opened.dump();
  EXPECT_EQ(command("list_apps")["ok"], true);

  // Once the desktop ended the session (here: its portal went away, and the bus starts it
  // again), the next command asks again.
  desktop_.stop("xdg-desktop-portal");
  std::this_thread::sleep_for(500ms);
  const Json again = answered(Consent::kShare, "screenshot");
  EXPECT_EQ(again["ok"], true) << again.dump();
  w.clear();
  EXPECT_EQ(command("left_click", {{"coordinate", at(1500, 150)}})["ok"], true);
  EXPECT_TRUE(seen(w, {{"event", "release"}, {"button", 1}})) << printed(w);
}

class GnomeBannerTest : public WaylandAppTest {
 protected:
  GnomeBannerTest() : WaylandAppTest(WaylandDesktop::X11::kXwayland) {}
};

// GNOME offers no layer above the windows to a Wayland program: the banner is an XWayland
// window there. It shows at the top centre over the witness, leaves the keyboard where it was,
// and its Stop, clicked through the desktop's own pointer as a person would, pauses the agents.
TEST_F(GnomeBannerTest, TheBannerShowsAboveTheWindowsKeepsOffTheKeyboardAndStopPausesTheAgents) {
  ASSERT_NO_FATAL_FAILURE(startApp());
  TestWindow& w = *witness_;
  const Json shot = answered(Consent::kShare, "screenshot");
  ASSERT_EQ(shot["ok"], true) << shot.dump();
  const double scale = double(WaylandDesktop::kWidth) / shot["result"]["width"].get<int>();
  const auto at = [&](double x, double y) { return Json{x / scale, y / scale}; };

  // The witness takes the keyboard from Tolvin's own windows, then the agent types into it
  // with the banner up.
  command("right_click", {{"coordinate", at(1700, 600)}});
  ASSERT_TRUE(seen(w, {{"event", "enter"}})) << printed(w);
  w.clear();
  EXPECT_EQ(command("type", {{"text", "abc"}})["ok"], true);
  EXPECT_TRUE(seen(w, {{"event", "text"}, {"text", "abc"}})) << printed(w);
  EXPECT_EQ(seenCount(w, {{"event", "focus"}, {"focused", false}}), 0) << printed(w);

  // The banner in the agent's own screenshot: at the top centre, over the witness's red and
  // green, and the witness as it was below it.
  const Json banner = command("screenshot");
  ASSERT_EQ(banner["ok"], true) << banner.dump();
  int width = 0, height = 0;
  const auto rgb = testing::decodePicture(banner["result"]["image"], width, height);
  ASSERT_FALSE(rgb.empty());
  const auto witnessColour = [&](double x, double y) {
    const std::size_t i = (std::size_t(y / scale) * width + std::size_t(x / scale)) * 3;
    const bool red = rgb[i] > 128 && rgb[i + 1] < 128 && rgb[i + 2] < 128;
    const bool green = rgb[i + 1] > 128 && rgb[i] < 128 && rgb[i + 2] < 128;
    return red || green;
  };
  int covered = 0;
  for (int x = 860; x <= 1060; x += 20) covered += !witnessColour(x, 30);
  EXPECT_GT(covered, 5) << "no banner at the top centre";
  EXPECT_TRUE(witnessColour(900, 80) && witnessColour(1020, 80));

  // A person's click on Stop: through a session of the test's own, its pointer the desktop's.
  testing::FakeSecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.test");
  const auto answer = desktop_.answerConsent(Consent::kShare);
  const auto person = startPortalSession(keychain);
  ASSERT_TRUE(answer->waitFor(20s));
  // The banner stays a few seconds after the agent's last action: one more keeps it up.
  EXPECT_EQ(command("mouse_move", {{"coordinate", at(1500, 700)}})["ok"], true);
  testing::expectStopPausesTheAgents(*person, fs::path(valueOf(appEnv_, "XDG_CONFIG_HOME")) /
                                                  "app.tolvin.Tolvin.test" / "settings.json");
}

}  // namespace
}  // namespace tolvin
