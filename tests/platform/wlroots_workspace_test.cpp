// A wlroots desktop's apps as the compositor lists its windows: a private headless sway
// (support/sway_desktop.h) with native GTK windows of the test's own app ids, and the desktop
// entries in the test's data folder.
#include "platform/linux/workspace_wlroots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/error.h"
#include "support/running_app_print.h"
#include "support/scoped_env.h"
#include "support/sway_desktop.h"
#include "support/temp_dir.h"

namespace tolvin {

namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::SwayDesktop;
using testing::TempDir;
using testing::TestWindow;

const std::string kWindowScript = std::string(TOLVIN_TESTS_DIR) + "/support/wayland_app_window.py";

// Polls what another program does, for up to 20 s: generous on a busy machine.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(25ms);
  }
  return true;
}

// The app_id of the window sway's tree has focused; "" for none.
std::string focusedIn(const nlohmann::json& node) {
  if (node.value("focused", false) && node.contains("app_id") && node["app_id"].is_string()) {
    return node["app_id"];
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    for (const auto& child : node.value(children, nlohmann::json::array())) {
      if (std::string found = focusedIn(child); !found.empty()) return found;
    }
  }
  return "";
}

class WlrootsWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& entry : desktop_.environment()) {
      const auto equals = entry.find('=');
      const std::string name = entry.substr(0, equals);
      if (name == "WAYLAND_DISPLAY" || name == "XDG_RUNTIME_DIR") {
        env_.set(name, entry.substr(equals + 1));
      }
    }
    // The test's entries alone: launched apps inherit this process's environment.
    env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
    env_.set("XDG_DATA_DIRS", (dir_.path() / "none").string());
    env_.set("GDK_BACKEND", "wayland");
    env_.set("DISPLAY", std::nullopt);
    std::filesystem::create_directories(applications());
  }

  std::filesystem::path applications() const { return dir_.path() / "data" / "applications"; }
  // Written before anything reads the entries: GLib reads the folders once.
  void install(const std::string& id, const std::string& lines) {
    std::ofstream(applications() / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nExec=/bin/true\n"
        << lines;
  }
  // A window of this app_id, once it has drawn its first frame.
  std::unique_ptr<TestWindow> open(const std::string& appId) const {
    auto environment = desktop_.environment();
    environment.push_back("GDK_BACKEND=wayland");
    return TestWindow::running({.executable = "/usr/bin/python3",
                                .args = {kWindowScript, appId, appId + " window"},
                                .environment = std::move(environment)});
  }
  std::string focused() const {
    return focusedIn(nlohmann::json::parse(desktop_.swaymsg({"-t", "get_tree", "-r"})));
  }

  SwayDesktop desktop_;
  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(WlrootsWorkspaceTest, AppsAreTheWindowsAppIdsNamedByEntriesAndFollowFocus) {
  install("org.tolvin.Notes", "Name=Notes\n");
  install("draw", "Name=Draw\nStartupWMClass=tolvin-draw\n");
  const auto firstNotes = open("org.tolvin.Notes");
  WlrootsWorkspace workspace;
  workspace.runningApplications();  // connected now: it lists what was there before it
  const auto draw = open("Tolvin-Draw");
  auto bare = open("tolvin-bare");
  const auto secondNotes = open("org.tolvin.Notes");

  // One per app_id in the order the windows came, named by the entry whose id or window class
  // (without case) the app_id is, else by the app_id.
  const std::vector<RunningApp> all = {{"Notes", true, "org.tolvin.Notes"},
                                       {"Draw", true, "Tolvin-Draw"},
                                       {"tolvin-bare", true, "tolvin-bare"}};
  EXPECT_TRUE(eventually([&] { return workspace.runningApplications() == all; }))
      << ::testing::PrintToString(workspace.runningApplications());
  // sway focuses each new window: the last one is in front.
  EXPECT_TRUE(eventually([&] { return workspace.frontmostName() == "Notes"; }));

  desktop_.swaymsg({"[app_id=tolvin-bare] focus"});
  EXPECT_TRUE(eventually([&] { return workspace.frontmostName() == "tolvin-bare"; }));

  // Brought forward through the compositor; activate waits a little to see it done.
  workspace.activate(all[1]);
  EXPECT_TRUE(eventually([&] { return workspace.frontmostName() == "Draw"; }));
  EXPECT_EQ(focused(), "Tolvin-Draw");
  workspace.activate(all[0]);
  EXPECT_TRUE(eventually([&] { return focused() == "org.tolvin.Notes"; }));
  EXPECT_EQ(workspace.frontmostName(), "Notes");

  // A closed window leaves the list with the app it was the only one of.
  bare.reset();
  EXPECT_TRUE(eventually([&] {
    return workspace.runningApplications() == std::vector<RunningApp>{all[0], all[1]};
  })) << ::testing::PrintToString(workspace.runningApplications());
}

TEST_F(WlrootsWorkspaceTest, LaunchesAnEntryAndBringsItsNewWindowForwardOnce) {
  install("org.tolvin.Launched", "Name=Launched Thing\nExec=/usr/bin/python3 " + kWindowScript +
                                     " org.tolvin.Launched Launched\n");
  install("org.tolvin.Notes", "Name=Notes\n");
  const auto notes = open("org.tolvin.Notes");
  WlrootsWorkspace workspace;
  EXPECT_EQ(workspace.launch("Nothing Installed"), std::nullopt);
  // Nothing launched yet: nothing to bring forward.
  workspace.bringLaunchedForward();
  EXPECT_TRUE(eventually([&] { return workspace.frontmostName() == "Notes"; }));

  // As a desktop that prevents focus stealing would, sway maps it behind.
  desktop_.swaymsg({"no_focus [app_id=org.tolvin.Launched]"});
  ASSERT_EQ(workspace.launch("launched thing"), "Launched Thing");
  const RunningApp launched{"Launched Thing", true, "org.tolvin.Launched"};
  EXPECT_TRUE(eventually([&] {
    const auto apps = workspace.runningApplications();
    return std::find(apps.begin(), apps.end(), launched) != apps.end();
  }));
  EXPECT_EQ(focused(), "org.tolvin.Notes");
  workspace.bringLaunchedForward();
  EXPECT_TRUE(eventually([&] { return workspace.frontmostName() == "Launched Thing"; }));
  EXPECT_EQ(focused(), "org.tolvin.Launched");

  // Once only: the person's own choice afterwards stands.
  desktop_.swaymsg({"[app_id=org.tolvin.Notes] focus"});
  EXPECT_TRUE(eventually([&] { return workspace.frontmostName() == "Notes"; }));
  workspace.bringLaunchedForward();
  EXPECT_EQ(focused(), "org.tolvin.Notes");
  EXPECT_EQ(workspace.frontmostName(), "Notes");
}

TEST_F(WlrootsWorkspaceTest, TheCompositorGoneListsNothingAndFailsClearly) {
  install("org.tolvin.Notes", "Name=Notes\n");
  const auto notes = open("org.tolvin.Notes");
  WlrootsWorkspace workspace;
  const RunningApp app{"Notes", true, "org.tolvin.Notes"};
  ASSERT_TRUE(eventually([&] { return workspace.runningApplications().size() == 1; }));

  desktop_.stop();
  EXPECT_TRUE(eventually([&] { return workspace.runningApplications().empty(); }));
  EXPECT_EQ(workspace.frontmostName(), std::nullopt);
  const auto failsInWayland = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const Error& e) {
      EXPECT_EQ(e.domain(), "Wayland") << e.what();
      EXPECT_FALSE(std::string(e.what()).empty());
      return;
    }
    ADD_FAILURE() << "no error";
  };
  failsInWayland([&] { workspace.activate(app); });
  failsInWayland([&] { workspace.launch("Notes"); });
  workspace.bringLaunchedForward();  // nothing launched: nothing to fail
  // One made now (as the agent's is, at start) is made all the same, and says so at use.
  WlrootsWorkspace later;
  EXPECT_TRUE(later.runningApplications().empty());
  EXPECT_EQ(later.frontmostName(), std::nullopt);
  failsInWayland([&] { later.launch("Notes"); });
  failsInWayland([&] { later.activate(app); });

  // A compositor there again: the next look connects to it and lists its windows.
  SwayDesktop again;
  env_.set("WAYLAND_DISPLAY", again.socket().string());
  auto environment = again.environment();
  environment.push_back("GDK_BACKEND=wayland");
  const auto back = TestWindow::running({.executable = "/usr/bin/python3",
                                         .args = {kWindowScript, "org.tolvin.Notes", "Notes"},
                                         .environment = std::move(environment)});
  EXPECT_TRUE(eventually([&] { return workspace.runningApplications().size() == 1; }));
  EXPECT_EQ(workspace.frontmostName(), "Notes");
}

}  // namespace
}  // namespace tolvin
