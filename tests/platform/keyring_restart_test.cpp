// The keyring daemon dying and a new one taking its place, as a desktop session restarts it
// after a crash or an update. Runs against a D-Bus session bus and gnome-keyring of its own,
// started here before anything in this process touches a bus, so the shared test session's
// keyring is never disturbed.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "core/keychain.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/subprocess.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSecrets = "org.freedesktop.secrets";

template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

class KeyringRestartTest : public ::testing::Test {
 protected:
  KeyringRestartTest() {
    fs::create_directories(dir_.path() / "data" / "keyrings");
    fs::create_directories(dir_.path() / "runtime");
    fs::permissions(dir_.path() / "runtime", fs::perms::owner_all);
    // An unencrypted login keyring as the default collection: nothing to unlock, no prompt.
    std::ofstream(dir_.path() / "data" / "keyrings" / "login.keyring")
        << "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\n"
           "lock-after=false\n";
    std::ofstream(dir_.path() / "data" / "keyrings" / "default") << "login";
    env_.set("DBUS_SESSION_BUS_ADDRESS", address_);
    env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
    env_.set("XDG_RUNTIME_DIR", (dir_.path() / "runtime").string());
    bus_ = Subprocess::spawn(
        {.executable = "/usr/bin/dbus-daemon",
         .args = {"--session", "--nofork", "--nopidfile", "--address=" + address_}});
    const fs::path socket = dir_.path() / "runtime" / "bus";
    EXPECT_TRUE(eventually([&] { return fs::exists(socket); }));
  }

  ~KeyringRestartTest() override {
    if (keyring_) keyring_->signal(SIGTERM);
    if (bus_) bus_->signal(SIGTERM);
  }

  // Starts gnome-keyring as the desktop session does and waits until it owns its bus name.
  void startKeyring() {
    keyring_ = Subprocess::spawn({.executable = "/usr/bin/gnome-keyring-daemon",
                                  .args = {"--start", "--foreground", "--components=secrets"}});
    ASSERT_TRUE(eventually([&] { return ownerPid() == std::optional<int>(keyring_->pid()); }));
  }

  // The process that owns the Secret Service's name, asked of the bus.
  std::optional<int> ownerPid() {
    GDBusConnection* bus = connection();
    if (!bus) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", kSecrets), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return int(pid);
  }

  // This process's session bus connection: the one libsecret uses too.
  GDBusConnection* connection() {
    if (!connection_) {
      connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      // The bus is stopped before this process ends; that must not end the process.
      if (connection_) g_dbus_connection_set_exit_on_close(connection_, FALSE);
    }
    return connection_;
  }

  testing::TempDir dir_;
  const std::string address_ = "unix:path=" + (dir_.path() / "runtime" / "bus").string();
  testing::ScopedEnv env_;
  std::shared_ptr<Subprocess> bus_;
  std::shared_ptr<Subprocess> keyring_;
  GDBusConnection* connection_ = nullptr;  // shared, never closed: the process keeps it
};

TEST_F(KeyringRestartTest, LookupsFollowTheSecretServiceToItsNewDaemon) {
  ASSERT_NE(connection(), nullptr);
  startKeyring();
  LibsecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.restart-test");
  keychain.set("token", "kept across restarts");
  ASSERT_EQ(keychain.get("token"), "kept across restarts");

  // The daemon crashes; the item stays in its keyring file.
  keyring_->signal(SIGKILL);
  keyring_->wait();
  ASSERT_TRUE(eventually([&] { return !ownerPid(); }));
  startKeyring();

  // The next lookups reach the new daemon (the owner change arrives asynchronously).
  EXPECT_TRUE(eventually([&] { return keychain.get("token") == "kept across restarts"; }));
  // And writes too.
  keychain.set("token", "after the restart");
  EXPECT_EQ(keychain.get("token"), "after the restart");
  keychain.set("token", std::nullopt);
  EXPECT_EQ(keychain.get("token"), std::nullopt);
}

}  // namespace
}  // namespace tolvin
