#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/subprocess.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin::testing {

// A D-Bus session bus of the test's own (a dbus-daemon on a socket in a temporary folder, with
// data and runtime folders there too), so what the test starts or hangs on it never disturbs
// the shared test session. Make it before anything in the process touches the session bus:
// a process keeps the first bus it connects to, which is why such tests run one per process.
class PrivateBus {
 public:
  PrivateBus() {
    std::filesystem::create_directories(dir_.path() / "data");
    std::filesystem::create_directories(dir_.path() / "runtime");
    std::filesystem::permissions(dir_.path() / "runtime", std::filesystem::perms::owner_all);
    env_.set("DBUS_SESSION_BUS_ADDRESS", address_);
    env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
    env_.set("XDG_RUNTIME_DIR", (dir_.path() / "runtime").string());
    daemon_ = Subprocess::spawn(
        {.executable = "/usr/bin/dbus-daemon",
         .args = {"--session", "--nofork", "--nopidfile", "--address=" + address_}});
    const std::filesystem::path socket = dir_.path() / "runtime" / "bus";
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(socket); }));
  }
  ~PrivateBus() { daemon_->signal(SIGTERM); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The folder XDG_DATA_HOME names.
  std::filesystem::path dataHome() const { return dir_.path() / "data"; }

  // This process's session bus connection: the one the code under test uses too. The bus is
  // stopped before the process ends; that must not end the process.
  GDBusConnection* connection() {
    if (connection_ == nullptr) {
      connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      if (connection_ != nullptr) g_dbus_connection_set_exit_on_close(connection_, FALSE);
    }
    return connection_;
  }

  // Polls `condition` for up to five seconds.
  template <typename Condition>
  static bool eventually(Condition condition) {
    for (int i = 0; i < 1200; ++i) {  // 30 s: generous on a busy machine
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

 private:
  TempDir dir_;
  const std::string address_ = "unix:path=" + (dir_.path() / "runtime" / "bus").string();
  ScopedEnv env_;
  std::shared_ptr<Subprocess> daemon_;
  GDBusConnection* connection_ = nullptr;  // shared, never closed: the process keeps it
};

}  // namespace tolvin::testing
