#pragma once

// A desktop session of one test's own for the real `tolvin`: a session bus (made before anything
// in the process touches one, so one test per process), gnome-keyring on it, an X server when
// asked, the local service with a device, and settings, state and home folders, so that what a
// test breaks or hangs never reaches the shared test session.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/args.h"
#include "faults/as_a_person.h"
#include "platform/subprocess.h"
#include "support/captured_output.h"
#include "support/devservice_process.h"
#include "support/e2e_agent.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace tolvin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DesktopSession {
 public:
  struct Options {
    bool display = false;  // an X server of the session's own
    bool keyring = true;   // gnome-keyring started with the session
    // A copy of the program of the session's own, as with a display: for a desktop
    // application started on another display server.
    bool ownProgram = false;
  };

  explicit DesktopSession(Options options) {
    const fs::path keyrings = bus_.dataHome() / "keyrings";
    fs::create_directories(keyrings);
    // An unencrypted login keyring as the default collection: nothing to unlock, no prompt.
    std::ofstream(keyrings / "login.keyring")
        << "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\n"
           "lock-after=false\n";
    std::ofstream(keyrings / "default") << "login";
    fs::create_directories(home());
    if (options.keyring) startKeyring();
    if (options.display || options.ownProgram) {
      // A program of the session's own: the desktop application keeps one copy of itself
      // running, and copies started by other tests from the build's program would count.
      fs::create_directories(dir_.path() / "bin");
      for (const char* file : {"tolvin", "tolvin-desktop.so"}) {
        fs::copy_file(fs::path(TOLVIN_BIN_DIR) / file, dir_.path() / "bin" / file);
      }
      executable_ = dir_.path() / "bin" / "tolvin";
    }
    if (options.display) {
      x_.emplace();
      EXPECT_GE(x_->number(), 0) << "Xvfb did not start";
    }
  }
  ~DesktopSession() {
    if (app_ && app_->running()) {
      app_->signal(SIGKILL);
      app_->waitFor(10s);
    }
    if (keyring_) stopKeyring(SIGTERM);
  }
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Starts gnome-keyring as a session does. The bus may have started one already on a call
  // for it (D-Bus activation, as a desktop session does too): then that one serves.
  void startKeyring() {
    if (nameHasOwner("org.freedesktop.secrets")) return;
    keyring_ = Subprocess::spawn({.executable = "/usr/bin/gnome-keyring-daemon",
                                  .args = {"--start", "--foreground", "--components=secrets"},
                                  .onOutput = [](std::string_view) {},
                                  .onErrorOutput = [](std::string_view) {}});
    EXPECT_TRUE(PrivateBus::eventually([&] { return nameHasOwner("org.freedesktop.secrets"); }))
        << "the keyring did not start";
  }
  // Ends the keyring the session runs with `signal`, and waits until that daemon has left the
  // bus.
  void stopKeyring(int signal) {
    const std::optional<pid_t> owner = ownerPid("org.freedesktop.secrets");
    if (owner && *owner != ::getpid()) ::kill(*owner, signal);
    if (keyring_) {
      keyring_->signal(signal);
      keyring_->waitFor(10s);
      keyring_.reset();
    }
    EXPECT_TRUE(
        PrivateBus::eventually([&] { return ownerPid("org.freedesktop.secrets") != owner; }));
  }

  std::optional<pid_t> ownerPid(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid_t(pid);
  }

  bool nameHasOwner(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has;
  }

  fs::path home() const { return dir_.path() / "home"; }
  const fs::path& executable() const { return executable_; }
  fs::path config() const { return dir_.path() / "config"; }
  fs::path state() const { return dir_.path() / "state"; }
  fs::path settingsFile() const { return config() / "app.tolvin.Tolvin.test" / "settings.json"; }
  fs::path frameFile() const { return state() / "app.tolvin.Tolvin.test" / "TolvinMain.frame"; }
  std::string display() const { return x_ ? ":" + std::to_string(x_->number()) : ""; }
  void stopDisplay() { x_.reset(); }

  DevServiceProcess& service() {
    if (!service_) {
      service_.emplace(dir_.path());
      device_ = service_->admin("POST", "/admin/devices", {{"user", "alice"}, {"name", "vm"}});
    }
    return *service_;
  }
  const Json& device() {
    service();
    return device_;
  }

  std::vector<std::string> environment(
      const std::vector<std::pair<std::string, std::string>>& extra = {}) const {
    std::vector<std::pair<std::string, std::string>> set = {{"HOME", home().string()},
                                                            {"XDG_CONFIG_HOME", config().string()},
                                                            {"XDG_STATE_HOME", state().string()},
                                                            {"TOLVIN_TEST_PROFILE", "1"},
                                                            {"NO_AT_BRIDGE", "1"}};
    if (x_) set.emplace_back("DISPLAY", display());
    set.insert(set.end(), extra.begin(), extra.end());
    return environmentWith(set,
                           x_ ? std::vector<std::string>{} : std::vector<std::string>{"DISPLAY"});
  }

  // `tolvin pair` with the device's token and the service's origin; whether it stored them.
  bool pair() {
    auto pairing =
        Subprocess::spawn(runAsAPerson({.executable = executable_.string(),
                                        .args = {"pair", "--server", service().origin()},
                                        .environment = environment(),
                                        .input = device()["token"].get<std::string>() + "\n"}));
    const auto status = pairing->waitFor(30s);
    return status && status->code == 0;
  }

  // `tolvin` with `args` (none: the desktop application), as a person runs it, its output kept.
  Subprocess& start(const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    app_ = Subprocess::spawn(runAsAPerson({.executable = executable_.string(),
                                           .args = args,
                                           .environment = environment(extra),
                                           .onOutput = out_.sink(),
                                           .onErrorOutput = err_.sink()}));
    return *app_;
  }
  Subprocess& app() { return *app_; }
  const Captured& out() const { return out_; }
  const Captured& err() const { return err_; }

  // A command through the service and its result record (null when none came in time).
  Json command(const std::string& action, const Json& args = Json::object()) {
    return sendCommand(service(), device(), action, args);
  }

  // Ends the application as a person's session would and expects it to go cleanly.
  void quitCleanly() {
    app_->signal(SIGTERM);
    const auto status = app_->waitFor(20s);
    ASSERT_TRUE(status) << "tolvin did not end on SIGTERM";
    EXPECT_FALSE(status->signaled) << "ended by signal " << status->code;
    EXPECT_EQ(status->code, 0) << err_.text();
  }

 private:
  PrivateBus bus_;
  TempDir dir_;
  fs::path executable_ = fs::path(TOLVIN_BIN_DIR) / "tolvin";
  std::shared_ptr<Subprocess> keyring_;
  std::optional<OwnXServer> x_;
  std::optional<DevServiceProcess> service_;
  Json device_;
  std::shared_ptr<Subprocess> app_;
  Captured out_;
  Captured err_;
};

}  // namespace tolvin::testing
