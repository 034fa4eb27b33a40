#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/subprocess.h"
#include "support/temp_dir.h"
#include "support/test_window.h"

namespace tolvin::testing {

// A private wlroots desktop: sway headless (pixman renderer, one 1920x1080 output or none, no
// input devices of its own) in a runtime folder of its own. sway refuses to run as root, so under
// root it runs as an unprivileged user made for it (`kUser`, created when missing); the test's
// clients stay this process's user and reach the compositor through its socket's path. Nothing
// of the X11 session or the session bus is touched. A compositor that fails to start fails the
// constructor with what it printed.
class SwayDesktop {
 public:
  static constexpr int kWidth = 1920, kHeight = 1080;
  static constexpr const char* kUser = "tolvin-sway";

  struct Options {
    // Outputs at the start: one (HEADLESS-1, kWidth x kHeight at 0,0), or none, as a computer
    // whose monitors are all off; createOutput makes them.
    int outputs = 1;
    // The seat's keyboard layouts (`input * xkb_layout`), as XKB names them ("fr", "us,ru");
    // sway's own (us) when empty.
    std::string keyboardLayout;
  };
  SwayDesktop() : SwayDesktop(Options{}) {}
  explicit SwayDesktop(Options options);
  ~SwayDesktop();
  SwayDesktop(const SwayDesktop&) = delete;
  SwayDesktop& operator=(const SwayDesktop&) = delete;

  // The environment of a native Wayland client of this desktop: WAYLAND_DISPLAY is the
  // socket's absolute path, XDG_RUNTIME_DIR a folder of the client's own user; no DISPLAY.
  std::vector<std::string> environment() const;
  // The socket's absolute path (what WAYLAND_DISPLAY names).
  const std::filesystem::path& socket() const { return socket_; }
  std::chrono::milliseconds startTime() const { return startTime_; }

  // A window covering an output that reports what reaches it (support/wayland_witness.py):
  // on `output` when named (else the focused one), its fourth quarter `mark` (R, G, B) when
  // given (else white).
  std::unique_ptr<TestWindow> witness(const std::string& output = "",
                                      const std::string& mark = "") const;
  // An output as the compositor's IPC tells it: its place and size in logical points.
  struct Output {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    std::string transform;  // "normal", "90", "flipped-270"...
    double scale = 1;
  };
  std::vector<Output> outputs() const;
  // A new headless output (`create_output`), as a monitor plugged in; returns its name.
  std::string createOutput() const;
  // What `swaymsg` printed for `args` (for example {"-t", "get_tree"}), through the
  // compositor's IPC socket; throws when it fails.
  std::string swaymsg(const std::vector<std::string>& args) const;

  // The end of what the compositor printed, for a failure's message.
  std::string printed() const;

  // Ends the compositor, as when it crashes; clients then see their connection break.
  void stop();

 private:
  std::filesystem::path runtime_;  // the compositor's own (its user's), removed at the end
  TempDir clientRuntime_;
  std::filesystem::path socket_;
  std::filesystem::path ipc_;
  std::shared_ptr<std::pair<std::mutex, std::string>> log_ =
      std::make_shared<std::pair<std::mutex, std::string>>();
  std::shared_ptr<Subprocess> sway_;
  std::chrono::milliseconds startTime_{0};
};

}  // namespace tolvin::testing
