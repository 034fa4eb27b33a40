// The whole desktop application as a person meets it, against the local service: run from an
// older signed bundle, it shows the sign-in page; after the sign-in it asks once whether agents
// may use this computer (answered with a click), pairs itself, performs a command, brings a
// clicked notification back to its page, and the tray's menu offers the newer version the
// service announced, which a click on it installs.
// Before Xlib, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "core/args.h"
#include "platform/subprocess.h"
#include "support/bundles.h"
#include "support/devservice_process.h"
#include "support/e2e_agent.h"
#include "support/notification_server.h"
#include "support/temp_dir.h"
#include "support/tray.h"
#include "update/bundle_layout.h"
#include "update/info_plist.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::bundle;
using testing::waitUntil;

const std::string kFinder = std::string(TOLVIN_TESTS_DIR) + "/e2e/atspi_find.py";
const std::string kWatcher = std::string(TOLVIN_TESTS_DIR) + "/e2e/tray_watcher.py";

// Signs in as erin on the sign-in page; on the home page, once, shows a notification whose
// click opens the settings page.
constexpr const char* kPersonScript =
    "if (location.pathname === '/signin') {"
    "  document.querySelector('input[name=user]').value = 'erin';"
    "  document.querySelector('form').submit();"
    "} else if (location.pathname === '/' && !sessionStorage.tlNotified) {"
    "  sessionStorage.tlNotified = '1';"
    "  var n = new Notification('Task done', {body: 'Open it', tag: 'e2e'});"
    "  n.onclick = function () { location.href = '/settings?from=notification'; };"
    "}";

// The screen rectangle of a showing control of `app` with this role and name, through the
// accessibility bus; null when none shows within `seconds`.
Json findControl(const std::string& app, const std::string& role, const std::string& name,
                 int seconds) {
  std::string out;
  auto finder = Subprocess::spawn({.executable = "/usr/bin/python3",
                                   .args = {kFinder, app, role, name, std::to_string(seconds)},
                                   .onOutput = [&](std::string_view s) { out += s; },
                                   .onErrorOutput = [](std::string_view) {}});
  const auto status = finder->waitFor(std::chrono::seconds(seconds + 20));
  finder->waitForOutput(5s);
  if (!status || status->code != 0 || out.empty()) return nullptr;
  return Json::parse(out);
}

// A person's click in the middle of `box`.
void click(const Json& box) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XTestFakeMotionEvent(display, -1, box["x"].get<int>() + box["width"].get<int>() / 2,
                       box["y"].get<int>() + box["height"].get<int>() / 2, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

// A D-Bus call on the session bus, answered without a main loop; null on failure.
GVariant* callSync(const std::string& owner, const std::string& path, const char* interface,
                   const char* method, GVariant* args) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, owner.c_str(), path.c_str(), interface, method, args,
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

// The status item's menu as a tray reads it: its Menu property, then dbusmenu's GetLayout.
std::vector<testing::TrayMenuEntry> trayMenu(const std::string& owner, const std::string& itemPath,
                                             std::string& menuPath) {
  GVariant* reply = callSync(owner, itemPath, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", testing::kItemInterface, "Menu"));
  if (reply == nullptr) return {};
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  menuPath = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  reply = callSync(owner, menuPath, "com.canonical.dbusmenu", "GetLayout",
                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (reply == nullptr) return {};
  auto entries = testing::trayMenuEntries(reply);
  g_variant_unref(reply);
  return entries;
}

class Output {
 public:
  std::function<void(std::string_view)> collector() {
    return [this](std::string_view s) {
      std::lock_guard lock(mutex_);
      text_ += s;
    };
  }
  bool contains(const std::string& part) const {
    std::lock_guard lock(mutex_);
    return text_.find(part) != std::string::npos;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

TEST(AppEndToEndTest, SignInQuestionPairingCommandNotificationAndUpdateFromTheTray) {
  if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == '\0')
    GTEST_SKIP() << "the desktop application needs a display";
  testing::TempDir dir;
  const fs::path apps = dir.path() / "Apps";
  const fs::path release = dir.path() / "release";
  bundle("0.1.0", apps);
  bundle("9.9.9", release);
  const fs::path app = apps / kBundleName;

  // The desktop's notification server and tray, before the application starts.
  testing::NotificationServer notifications;
  Output trayOutput;
  auto watcher = Subprocess::spawn({.executable = "/usr/bin/python3",
                                    .args = {kWatcher},
                                    .onOutput = trayOutput.collector(),
                                    .onErrorOutput = trayOutput.collector()});
  // The tray goes with the test, whatever its outcome.
  const std::unique_ptr<Subprocess, void (*)(Subprocess*)> stopWatcher(watcher.get(),
                                                                       [](Subprocess* process) {
                                                                         process->signal(SIGTERM);
                                                                         process->waitFor(5s);
                                                                       });
  ASSERT_TRUE(waitUntil([&] { return trayOutput.contains("ready\n"); }, 20s)) << trayOutput.text();
  testing::DevServiceProcess service(
      dir.path(), 2,
      {"--update-bundle", (release / "Tolvin.zip").string(), "--update-version", "9.9.9"});
  const fs::path config = dir.path() / "config" / "app.tolvin.Tolvin.test";
  fs::create_directories(config);
  std::ofstream(config / "settings.json") << Json{{"appURL", service.origin()}}.dump();

  Output output;
  const fs::path executable = app / kBundleExecutable;
  auto older = Subprocess::spawn(
      {.executable = executable.string(),
       .environment = environmentWith({{"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                       {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                       {"XDG_STATE_HOME", (dir.path() / "state").string()},
                                       {"TOLVIN_TEST_PROFILE", "1"},
                                       {"TOLVIN_TEST_JS", kPersonScript},
                                       {"TOLVIN_SNAPSHOT", (dir.path() / "page.png").string()}}),
       .onOutput = output.collector(),
       .onErrorOutput = output.collector()});

  // Signed in, the question comes once; "Allow" is clicked as a person clicks it.
  Json allow = findControl("tolvin", "push button", "Allow", 60);
  ASSERT_FALSE(allow.is_null()) << "no first-run question: " << output.text();
  ASSERT_TRUE(
      findControl("tolvin", "label", "Let your Tolvin agents use this computer?", 5).is_object());
  // The window manager places the dialog after it shows: click where it stays.
  for (Json settled; (settled = findControl("tolvin", "push button", "Allow", 5)) != allow;) {
    allow = settled;
    std::this_thread::sleep_for(200ms);
  }
  click(allow);

  // Paired for erin and polling, the agents on; the permissions window came up.
  Json device;
  ASSERT_TRUE(waitUntil(
      [&] {
        const Json state = service.admin("GET", "/admin/state", nullptr);
        for (const auto& d : state["devices"]) {
          if (d.value("user", "") == "erin" && d.value("lastPollMs", std::int64_t{0}) > 0)
            device = d;
        }
        return !device.is_null();
      },
      30s))
      << output.text() << std::ifstream(config / "settings.json").rdbuf()
      << service.admin("GET", "/admin/state", nullptr).dump();
  const Json settings = Json::parse(std::ifstream(config / "settings.json"));
  EXPECT_EQ(settings["agentsAsked"], true);
  EXPECT_EQ(settings["paused"], false);
  EXPECT_EQ(settings["pairedUser"], "erin");
  EXPECT_TRUE(
      findControl("tolvin", "label", "Allow Tolvin to work on this computer", 10).is_object());

  // A command is performed and answered.
  const Json result = testing::sendCommand(service, {{"deviceId", device["id"]}}, "cursor_position",
                                           Json::object());
  EXPECT_EQ(result.value("ok", false), true) << result.dump();

  // The page's notification reached the desktop; its click reaches the page's object.
  std::map<std::uint32_t, std::string> shown;
  ASSERT_TRUE(waitUntil(
      [&] {
        shown = notifications.showing();
        return !shown.empty();
      },
      30s))
      << output.text();
  EXPECT_EQ(shown.begin()->second, "Task done");
  notifications.click(shown.begin()->first);
  EXPECT_TRUE(waitUntil(
      [&] {
        return output.contains("snapshot " + service.origin() + "/settings?from=notification");
      },
      20s))
      << output.text();

  // The tray's menu tells the truth, and offers the update staged by the first check.
  std::string owner, itemPath, menuPath;
  {
    const std::string text = trayOutput.text();
    std::istringstream item(text.substr(text.find("item ")));
    std::string word;
    item >> word >> owner >> itemPath;
  }
  ASSERT_FALSE(owner.empty()) << "the status item never registered: " << trayOutput.text();
  int restart = -1;
  std::vector<std::string> lines;
  ASSERT_TRUE(waitUntil(
      [&] {
        lines.clear();
        for (const auto& entry : trayMenu(owner, itemPath, menuPath)) {
          lines.push_back(entry.line);
          if (entry.line == "Restart to update to 9.9.9") restart = entry.id;
        }
        return restart >= 0;
      },
      60s))
      << ::testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Agents on this computer: On (disabled)"),
            lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[x] Let agents use this computer"), lines.end())
      << ::testing::PrintToString(lines);
  GVariant* clicked =
      callSync(owner, menuPath, "com.canonical.dbusmenu", "Event",
               g_variant_new("(isvu)", restart, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_NE(clicked, nullptr);
  g_variant_unref(clicked);

  // The older copy swaps in the newer one and ends; the newer one runs from the same path.
  const auto ended = older->waitFor(60s);
  ASSERT_TRUE(ended) << "the update was not installed: " << output.text();
  EXPECT_EQ(ended->code, 0);
  EXPECT_EQ(bundleVersion(app), "9.9.9");
  std::vector<pid_t> newer;
  EXPECT_TRUE(waitUntil(
      [&] {
        newer = testing::processesRunning(executable);
        return !newer.empty();
      },
      10s));
  for (const pid_t pid : newer) ::kill(pid, SIGTERM);
  EXPECT_TRUE(waitUntil([&] { return testing::processesRunning(executable).empty(); }, 10s));
}

// The picture mode of the permissions window: the window shown, its PNG written at twice its
// size 1.5 s later, and the process gone with status 0, with no agent polling and no web window.
TEST(AppEndToEndTest, PermissionsSnapshotModeWritesThePictureAndEnds) {
  if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == '\0')
    GTEST_SKIP() << "the desktop application needs a display";
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path());
  const Json device = service.admin("POST", "/admin/devices", {{"user", "erin"}, {"name", "pc"}});
  const fs::path picture = dir.path() / "permissions.png";
  const auto env = environmentWith({{"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                    {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                    {"XDG_STATE_HOME", (dir.path() / "state").string()},
                                    {"TOLVIN_TEST_PROFILE", "1"},
                                    {"TOLVIN_PERMS_SNAPSHOT", picture.string()}});
  auto app = testing::pairAndStart(service, device, env, {});
  ASSERT_NE(app, nullptr);
  const auto ended = app->waitFor(30s);
  ASSERT_TRUE(ended) << "still running";
  EXPECT_EQ(ended->code, 0);

  std::ifstream png(picture, std::ios::binary);
  std::string header(24, '\0');
  ASSERT_TRUE(png.read(header.data(), 24)) << "no picture";
  const auto big = [&](int at) {
    return (std::uint32_t(std::uint8_t(header[at])) << 24) |
           (std::uint32_t(std::uint8_t(header[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(header[at + 2])) << 8) | std::uint8_t(header[at + 3]);
  };
  EXPECT_EQ(header.substr(1, 3), "PNG");
  EXPECT_EQ(big(16), 1040u);
  EXPECT_EQ(big(20), 720u);
  const Json state = service.admin("GET", "/admin/state", nullptr);
  for (const auto& d : state["devices"]) EXPECT_EQ(d.value("lastPollMs", std::int64_t{0}), 0);
}

}  // namespace
}  // namespace tolvin
