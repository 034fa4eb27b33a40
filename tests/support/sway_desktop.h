#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/subprocess.h"
#include "support/temp_dir.h"
#include "support/test_window.h"

namespace tolvin::testing {

// A private wlroots desktop: sway headless (pixman renderer, one 1920x1080 output, no input
// devices of its own) in a runtime folder of its own. sway refuses to run as root, so under
// root it runs as an unprivileged user made for it (`kUser`, created when missing); the test's
// clients stay this process's user and reach the compositor through its socket's path. Nothing
// of the X11 session or the session bus is touched. A compositor that fails to start fails the
// constructor with what it printed.
class SwayDesktop {
 public:
  static constexpr int kWidth = 1920, kHeight = 1080;
  static constexpr const char* kUser = "tolvin-sway";

  SwayDesktop();
  ~SwayDesktop();
  SwayDesktop(const SwayDesktop&) = delete;
  SwayDesktop& operator=(const SwayDesktop&) = delete;

  // The environment of a native Wayland client of this desktop: WAYLAND_DISPLAY is the
  // socket's absolute path, XDG_RUNTIME_DIR a folder of the client's own user; no DISPLAY.
  std::vector<std::string> environment() const;
  // The socket's absolute path (what WAYLAND_DISPLAY names).
  const std::filesystem::path& socket() const { return socket_; }
  std::chrono::milliseconds startTime() const { return startTime_; }

  // A window covering the output that reports what reaches it (support/wayland_witness.py).
  std::unique_ptr<TestWindow> witness() const;
  // What `swaymsg` printed for `args` (for example {"-t", "get_tree"}), through the
  // compositor's IPC socket; throws when it fails.
  std::string swaymsg(const std::vector<std::string>& args) const;

  // Ends the compositor, as when it crashes; clients then see their connection break.
  void stop();

 private:
  std::filesystem::path runtime_;  // the compositor's own (its user's), removed at the end
  TempDir clientRuntime_;
  std::filesystem::path socket_;
  std::filesystem::path ipc_;
  std::shared_ptr<Subprocess> sway_;
  std::chrono::milliseconds startTime_{0};
};

}  // namespace tolvin::testing
