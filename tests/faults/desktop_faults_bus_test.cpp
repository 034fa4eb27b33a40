// The desktop's services on the session bus going away, hanging and coming back while the real
// `tolvin` runs: the keyring daemon, the notification server and the tray's
// StatusNotifierWatcher. What the person sees (the window answering, the banner, the icon, the
// notifications) and what the service sees (every command answered) are checked at each step.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "core/keychain.h"
#include "faults/desktop_session.h"
#include "faults/window_ping.h"
#include "platform/linux/secret_store_libsecret.h"
#include "support/notification_server.h"
#include "support/silent_service.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Captured;
using testing::DesktopSession;
using testing::PrivateBus;

// The keyring daemon crashes and the session starts a new one: the agent keeps answering
// meanwhile, the token stays in the keyring and a later start of the agent finds it there.
TEST(KeyringFaultTest, TheAgentAnswersWhileTheKeyringIsGoneAndTheTokenOutlivesIt) {
  DesktopSession session({});
  ASSERT_TRUE(session.pair());
  session.start({"--headless"});
  EXPECT_TRUE(session.command("cursor_position").contains("ok"));

  session.stopKeyring(SIGKILL);
  EXPECT_TRUE(session.command("cursor_position").contains("ok"))
      << "the agent stopped answering when the keyring went away";
  session.startKeyring();
  EXPECT_TRUE(session.command("cursor_position").contains("ok"))
      << "the agent did not answer once the keyring was back";
  session.quitCleanly();

  LibsecretStore store;
  EXPECT_EQ(Keychain(store, "app.tolvin.Tolvin.test").get("token"),
            session.device()["token"].get<std::string>());
  session.start({"--headless"});
  EXPECT_TRUE(session.command("cursor_position").contains("ok"))
      << "a new start did not find its token in the new keyring: " << session.err().text();
  session.quitCleanly();
}

// Every page of the service shows a notification once a second, as a busy web app does.
constexpr const char* kNotifyingPage =
    "setInterval(function () { new Notification('Fault check'); }, 1000);";

// The notification server (the desktop's, which shows the web app's notifications) goes away,
// then a stuck one takes its name and never answers, then a working one is back: the window
// answers the window manager throughout, commands still get their banner, and notifications
// reach the server that came back.
TEST(NotificationServerFaultTest, GoneHungAndBackLeavesTheWindowAnsweringAndNotificationsResume) {
  DesktopSession session({.display = true});
  ASSERT_TRUE(session.pair());
  std::optional<testing::NotificationServer> server(std::in_place);
  session.start({}, {{"TOLVIN_TEST_JS", kNotifyingPage},
                     {"TOLVIN_SNAPSHOT", (session.home() / "page.png").string()}});
  ASSERT_TRUE(PrivateBus::eventually([&] { return !server->notifies().empty(); }))
      << "the page's notifications never reached the server: " << session.out().text()
      << session.err().text();
  testing::WindowManagerPing wm(session.display());
  ASSERT_TRUE(wm.open());
  std::vector<Window> windows;
  ASSERT_TRUE(PrivateBus::eventually([&] {
    windows = wm.pingableWindowsOf(session.app().pid());
    return !windows.empty();
  })) << "the window never showed";
  const auto windowAndAgentAnswer = [&](const char* phase) {
    SCOPED_TRACE(phase);
    for (const Window window : wm.pingableWindowsOf(session.app().pid())) {
      EXPECT_TRUE(wm.answers(window, 5s)) << "a window stopped answering pings";
    }
    EXPECT_EQ(session.command("cursor_position")["ok"], true) << "no banner, no action";
  };

  server.reset();
  windowAndAgentAnswer("no notification server");
  {
    testing::SilentService stuck("org.freedesktop.Notifications");
    ASSERT_TRUE(PrivateBus::eventually([&] { return !stuck.calls().empty(); }))
        << "the stuck server was never called";
    windowAndAgentAnswer("a notification server that never answers");
  }
  server.emplace();
  EXPECT_TRUE(PrivateBus::eventually([&] { return !server->notifies().empty(); }))
      << "notifications did not come back with the server";
  windowAndAgentAnswer("the notification server back");
  EXPECT_TRUE(session.app().running());
  session.quitCleanly();
}

// A keyring and a notification server that take every call and never answer, from the start:
// the window still answers the window manager's pings, the agent acts on nothing (it has no
// token it could act with, so no command is ever taken without its banner), and the
// application still quits at once when asked.
TEST(SilentServicesFaultTest, TheWindowAnswersThePingAndQuitsWhenAsked) {
  DesktopSession session({.display = true, .keyring = false});
  testing::SilentService keyring("org.freedesktop.secrets");
  testing::SilentService notifications("org.freedesktop.Notifications");
  // The address as `tolvin pair` would have stored it; the token is in no keyring that answers.
  fs::create_directories(session.settingsFile().parent_path());
  std::ofstream(session.settingsFile()) << Json{{"server", session.service().origin()}}.dump();
  session.start({}, {{"TOLVIN_TEST_JS", kNotifyingPage}});
  testing::WindowManagerPing wm(session.display());
  ASSERT_TRUE(wm.open());
  std::vector<Window> windows;
  ASSERT_TRUE(PrivateBus::eventually([&] {
    windows = wm.pingableWindowsOf(session.app().pid());
    return !windows.empty();
  })) << "the window never showed";
  ASSERT_TRUE(PrivateBus::eventually([&] { return !keyring.calls().empty(); }))
      << "the keyring was never asked";
  // Pings over several seconds while the keyring's and the notifications' calls are pending.
  for (int round = 0; round < 5; ++round) {
    for (const Window window : windows) {
      EXPECT_TRUE(wm.answers(window, 5s)) << "round " << round;
    }
    std::this_thread::sleep_for(1s);  // spreads the pings over the calls' wait
  }
  const std::string id = session.service().admin(
      "POST", "/admin/commands",
      {{"deviceId", session.device()["deviceId"]}, {"action", "left_click"}})["id"];
  const Json result = session.service().admin("GET", "/admin/results/" + id + "?wait=3", nullptr);
  EXPECT_FALSE(result.contains("ok")) << "a command was taken: " << result.dump();
  const auto started = std::chrono::steady_clock::now();
  session.quitCleanly();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "quitting waited for the keyring";
}

const std::string kTrayWatcher = std::string(TOLVIN_TESTS_DIR) + "/e2e/tray_watcher.py";

// The tray (its StatusNotifierWatcher) goes away, as when the panel restarts, and comes back:
// the icon registers again with the new one.
TEST(TrayFaultTest, TheIconComesBackWithTheTray) {
  DesktopSession session({.display = true});
  const auto watch = [&](Captured& printed) {
    auto watcher = Subprocess::spawn({.executable = "/usr/bin/python3",
                                      .args = {kTrayWatcher},
                                      .onOutput = printed.sink(),
                                      .onErrorOutput = [](std::string_view) {}});
    EXPECT_TRUE(PrivateBus::eventually([&] { return printed.text().starts_with("ready"); }));
    return watcher;
  };
  const auto registered = [](const Captured& printed) {
    return PrivateBus::eventually(
        [&] { return printed.text().find("\nitem ") != std::string::npos; });
  };
  Captured first;
  auto watcher = watch(first);
  session.start({});
  ASSERT_TRUE(registered(first)) << "the icon never registered with the tray";

  watcher->signal(SIGKILL);
  watcher->waitFor(10s);
  ASSERT_TRUE(PrivateBus::eventually(
      [&] { return !session.nameHasOwner("org.kde.StatusNotifierWatcher"); }));
  Captured second;
  watcher = watch(second);
  EXPECT_TRUE(registered(second)) << "the icon did not come back with the tray";
  EXPECT_TRUE(session.app().running());
  session.quitCleanly();
  watcher->signal(SIGTERM);
  watcher->waitFor(10s);
}

}  // namespace
}  // namespace tolvin
