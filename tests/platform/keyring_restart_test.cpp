// The keyring daemon dying and a new one taking its place, as a desktop session restarts it
// after a crash or an update. Runs against a D-Bus session bus and gnome-keyring of its own,
// started here before anything in this process touches a bus, so the shared test session's
// keyring is never disturbed.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "core/keychain.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/subprocess.h"
#include "support/private_bus.h"

namespace tolvin {
namespace {

using testing::PrivateBus;

constexpr const char* kSecrets = "org.freedesktop.secrets";

class KeyringRestartTest : public ::testing::Test {
 protected:
  KeyringRestartTest() {
    const auto keyrings = bus_.dataHome() / "keyrings";
    std::filesystem::create_directories(keyrings);
    // An unencrypted login keyring as the default collection: nothing to unlock, no prompt.
    std::ofstream(keyrings / "login.keyring")
        << "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\n"
           "lock-after=false\n";
    std::ofstream(keyrings / "default") << "login";
  }

  ~KeyringRestartTest() override {
    if (keyring_) keyring_->signal(SIGTERM);
  }

  // Starts gnome-keyring as the desktop session does and waits until it owns its bus name.
  void startKeyring() {
    keyring_ = Subprocess::spawn({.executable = "/usr/bin/gnome-keyring-daemon",
                                  .args = {"--start", "--foreground", "--components=secrets"}});
    ASSERT_TRUE(
        PrivateBus::eventually([&] { return ownerPid() == std::optional<int>(keyring_->pid()); }));
  }

  // The process that owns the Secret Service's name, asked of the bus.
  std::optional<int> ownerPid() {
    GDBusConnection* bus = bus_.connection();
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

  PrivateBus bus_;
  std::shared_ptr<Subprocess> keyring_;
};

TEST_F(KeyringRestartTest, LookupsFollowTheSecretServiceToItsNewDaemon) {
  ASSERT_NE(bus_.connection(), nullptr);
  startKeyring();
  LibsecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.restart-test");
  keychain.set("token", "kept across restarts");
  ASSERT_EQ(keychain.get("token"), "kept across restarts");

  // The daemon crashes; the item stays in its keyring file.
  keyring_->signal(SIGKILL);
  keyring_->wait();
  ASSERT_TRUE(PrivateBus::eventually([&] { return !ownerPid(); }));
  startKeyring();

  // The next lookups reach the new daemon (the owner change arrives asynchronously).
  EXPECT_TRUE(
      PrivateBus::eventually([&] { return keychain.get("token") == "kept across restarts"; }));
  // And writes too.
  keychain.set("token", "after the restart");
  EXPECT_EQ(keychain.get("token"), "after the restart");
  keychain.set("token", std::nullopt);
  EXPECT_EQ(keychain.get("token"), std::nullopt);
}

}  // namespace
}  // namespace tolvin
