// The Wayland desktop's apps as the user's service manager runs them: a stand-in service
// manager (python3-dbusmock) on a session bus of the test's own lists the units, and the
// desktop entries live in the test's data folder.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/linux/workspace_systemd.h"
#include "platform/subprocess.h"
#include "support/private_bus.h"
#include "support/running_app_print.h"

namespace tolvin {

namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;

// A mock object on the bus: its name, path and interface, its methods added over the bus.
class MockService {
 public:
  MockService(PrivateBus& bus, std::string name, std::string path, std::string interface)
      : bus_(bus), name_(std::move(name)), path_(std::move(path)) {
    process_ = Subprocess::spawn(
        {.executable = "/usr/bin/python3",
         .args = {"-m", "dbusmock", "--session", name_, path_, std::move(interface)}});
    EXPECT_TRUE(PrivateBus::eventually([&] { return owned(); }));
  }
  ~MockService() {
    process_->signal(SIGTERM);
    process_->waitFor(5s);
  }

  void addMethod(const std::string& interface, const std::string& method, const std::string& in,
                 const std::string& out, const std::string& code) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.connection(), name_.c_str(), path_.c_str(), "org.freedesktop.DBus.Mock", "AddMethod",
        g_variant_new("(sssss)", interface.c_str(), method.c_str(), in.c_str(), out.c_str(),
                      code.c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);
  }

  // The names of the methods called so far.
  std::vector<std::string> calls() {
    std::vector<std::string> names;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.connection(), name_.c_str(), path_.c_str(), "org.freedesktop.DBus.Mock", "GetCalls",
        nullptr, G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return names;
    GVariantIter* calls = nullptr;
    g_variant_get(reply, "(a(tsav))", &calls);
    const char* method = nullptr;
    while (g_variant_iter_next(calls, "(t&sav)", nullptr, &method, nullptr)) {
      names.push_back(method);
    }
    g_variant_iter_free(calls);
    g_variant_unref(reply);
    return names;
  }

 private:
  bool owned() {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has;
  }

  PrivateBus& bus_;
  std::string name_, path_;
  std::shared_ptr<Subprocess> process_;
};

class SystemdWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(bus_.connection(), nullptr);
    std::filesystem::create_directories(applications());
  }

  std::filesystem::path applications() const { return bus_.dataHome() / "applications"; }
  // Each started program leaves a file named after it in the data folder.
  std::filesystem::path ran(const std::string& program) const {
    return bus_.dataHome() / (program + ".ran");
  }
  void install(const std::string& id, const std::string& lines) {
    std::ofstream(applications() / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nExec=/bin/sh -c \"touch '" << ran(id).string()
        << "'\"\n"
        << lines;
  }
  // A service manager that lists these units (name, active state), as systemd's user manager
  // answers: whatever it is asked, the same rows.
  std::unique_ptr<MockService> serviceManager(const std::string& rows) {
    auto manager =
        std::make_unique<MockService>(bus_, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                      "org.freedesktop.systemd1.Manager");
    manager->addMethod("org.freedesktop.systemd1.Manager", "ListUnitsByPatterns", "asas",
                       "a(ssssssouso)",
                       "ret = [(n, '', 'loaded', s, 'running', '', '/org/freedesktop/systemd1/u', "
                       "0, '', '/') for n, s in [" +
                           rows + "]]");
    return manager;
  }

  PrivateBus bus_;
};

TEST_F(SystemdWorkspaceTest, RunningAppsAreTheActiveAppUnitsNamedByTheirEntries) {
  install("org.example.Notes", "Name=Notes\n");
  install("org.example.Helper", "Name=Helper\nNoDisplay=true\n");
  install("org.example-tools.Draw", "Name=Draw\n");
  const auto manager = serviceManager(
      "('app-gnome-org.example.Notes-101.scope', 'active'),"
      "('dbus.service', 'active'),"
      "('app-gnome-org.example.Helper-102.scope', 'active'),"
      "('app-gnome-org.example.Notes-103.scope', 'active'),"
      "('app-KDE-org.example\\\\x2dtools.Draw@a1.service', 'activating'),"
      "('app-gnome-org.example.Gone-104.scope', 'active'),"
      "('app-gnome-org.example.Stopped-105.scope', 'failed')");

  SystemdScopeWorkspace workspace;
  EXPECT_EQ(workspace.runningApplications(),
            (std::vector<RunningApp>{{"Notes", true, "org.example.Notes"},
                                     {"Helper", false, "org.example.Helper"},
                                     {"Draw", true, "org.example-tools.Draw"},
                                     // no entry: named by its id, and no ordinary app
                                     {"org.example.Gone", false, "org.example.Gone"}}));
  // Wayland does not tell which window is active: never guessed.
  EXPECT_EQ(workspace.frontmostName(), std::nullopt);
}

TEST_F(SystemdWorkspaceTest, WithoutAServiceManagerNoAppsButLaunchingWorks) {
  install("org.example.Notes", "Name=Notes\n");
  SystemdScopeWorkspace workspace;
  EXPECT_TRUE(workspace.runningApplications().empty());

  EXPECT_EQ(workspace.launch("Nothing Installed"), std::nullopt);
  EXPECT_EQ(workspace.launch("notes"), "Notes");  // as this computer calls it
  EXPECT_TRUE(
      PrivateBus::eventually([&] { return std::filesystem::exists(ran("org.example.Notes")); }));
}

TEST_F(SystemdWorkspaceTest, ActivatingAsksASingleInstanceAppAndNeverStartsASecondCopy) {
  install("org.example.Single", "Name=Single\nDBusActivatable=true\n");
  install("org.example.Many", "Name=Many\n");
  MockService single(bus_, "org.example.Single", "/org/example/Single",
                     "org.freedesktop.Application");
  single.addMethod("org.freedesktop.Application", "Activate", "a{sv}", "", "");

  std::vector<GAppLaunchContext*> contexts;
  GAppLaunchContext* own = g_app_launch_context_new();
  // Launches run where the place says, in the context it gives.
  SystemdScopeWorkspace workspace([&](const auto& launch) {
    contexts.push_back(own);
    return launch(own);
  });
  workspace.activate({"Many", true, "org.example.Many"});
  workspace.activate({"Single", true, "org.example.Single"});
  EXPECT_TRUE(PrivateBus::eventually([&] {
    const auto calls = single.calls();
    return std::find(calls.begin(), calls.end(), "Activate") != calls.end();
  }));
  EXPECT_EQ(contexts, std::vector<GAppLaunchContext*>{own});
  EXPECT_FALSE(std::filesystem::exists(ran("org.example.Many")));
  EXPECT_FALSE(std::filesystem::exists(ran("org.example.Single")));
  g_object_unref(own);
}

}  // namespace
}  // namespace tolvin
