#pragma once

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/subprocess.h"
#include "support/own_session_bus.h"

namespace tolvin::testing {

// A PipeWire daemon of the test's own, with WirePlumber to link streams as a desktop's session
// manager does (without one, a stream that names its target is never linked). Everything lives
// in `folder`: the runtime folder with the socket, the session bus WirePlumber wants, their
// configuration and state.
class PipeWireDaemon {
 public:
  explicit PipeWireDaemon(const std::filesystem::path& folder)
      : runtime_(folder / "runtime"), bus_(prepare(folder)) {
    const auto environment = environmentWith({{"XDG_RUNTIME_DIR", runtime_.string()},
                                              {"XDG_CONFIG_HOME", (folder / "config").string()},
                                              {"XDG_STATE_HOME", (folder / "state").string()},
                                              {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}},
                                             {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"});
    pipewire_ = Subprocess::spawn({.executable = "/usr/bin/pipewire", .environment = environment});
    // Another process's start, not a timed behaviour.
    for (int i = 0; i < 1000 && !std::filesystem::exists(socket()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    wireplumber_ =
        Subprocess::spawn({.executable = "/usr/bin/wireplumber", .environment = environment});
  }
  ~PipeWireDaemon() {
    for (const auto& process : {wireplumber_, pipewire_}) {
      if (!process) continue;
      process->signal(SIGTERM);
      process->waitFor(std::chrono::seconds(10));
    }
  }
  PipeWireDaemon(const PipeWireDaemon&) = delete;
  PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

  // The daemon's socket, as PIPEWIRE_REMOTE takes it.
  std::string socket() const { return (runtime_ / "pipewire-0").string(); }
  bool running() const { return pipewire_->running(); }

 private:
  static const std::filesystem::path& prepare(const std::filesystem::path& folder) {
    for (const char* name : {"runtime", "config", "state"}) {
      std::filesystem::create_directories(folder / name);
    }
    ::chmod((folder / "runtime").c_str(), 0700);
    return folder;
  }

  std::filesystem::path runtime_;
  OwnSessionBus bus_;
  std::shared_ptr<Subprocess> pipewire_, wireplumber_;
};

}  // namespace tolvin::testing
