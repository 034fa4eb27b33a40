#pragma once

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/subprocess.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_window.h"

namespace tolvin::testing {

// A private GNOME Wayland desktop: a D-Bus session bus of its own with the accessibility bus on
// it, PipeWire and WirePlumber, mutter headless with virtual 1920x1080 monitors (one unless
// told), and the desktop portal with its GNOME backend, all in a runtime folder of its own. This
// process's session bus and runtime folder become the desktop's (make it before anything connects
// to the session bus); DISPLAY stays as it was, and nothing of the X11 session is touched. Starting
// it takes about 2.5 s on a 2-core machine. A piece that fails to start fails the constructor with
// an error naming the piece and showing what it printed.
class WaylandDesktop {
 public:
  static constexpr int kWidth = 1920, kHeight = 1080;
  enum class Consent { kShare, kRefuse };
  // Whether mutter runs XWayland for X11 programs, as a GNOME session does.
  enum class X11 { kNone, kXwayland };

  // Mutter's two ways of laying out scaled monitors: physical (its default, integer scales, the
  // layout in pixels) and logical (the 'scale-monitor-framebuffer' experimental feature that
  // GNOME's display settings turn on for fractional scales: the layout in logical points,
  // monitors drawn at their scale).
  enum class Layout { kPhysical, kLogical };
  struct Options {
    X11 x11 = X11::kNone;
    Layout layout = Layout::kPhysical;
    int monitors = 1;
    // The keyboard's XKB layouts (comma-separated) and variants, as the system's locale service
    // tells them to mutter (a stand-in of it on a system bus of the desktop's own); empty:
    // mutter's default, us.
    std::string keyboardLayout;
    std::string keyboardVariant;
    std::string keyboardOptions;  // XKB's, such as grp:alt_shift_toggle
  };

  explicit WaylandDesktop(X11 x11 = X11::kNone) : WaylandDesktop(Options{.x11 = x11}) {}
  explicit WaylandDesktop(Options options);
  ~WaylandDesktop();  // stops every piece, the last started first
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;

  // The environment of a program on this desktop (a native Wayland client; DISPLAY and
  // XAUTHORITY name XWayland's display when it runs).
  std::vector<std::string> environment() const;
  // A connection of the test's own to the desktop's session bus.
  GDBusConnection* bus() const { return bus_; }
  std::chrono::milliseconds startTime() const { return startTime_; }

  // Answers the portal's next "Remote desktop" dialog as a person would, in the background,
  // sharing the dialog's `monitor`th monitor (mutter's order): wait for the program to end
  // (status 0: answered).
  std::shared_ptr<Subprocess> answerConsent(Consent consent, int monitor = 0) const;

  // Places mutter's monitors, in its order, at `places` (the layout's coordinates), all at the
  // supported scale nearest `scale`, as GNOME's display settings do; returns that scale. Throws
  // when mutter refuses.
  double arrangeMonitors(double scale, const std::vector<std::pair<int, int>>& places) const;

  // A window covering the `monitor`th monitor (GTK's order) that reports what reaches it
  // (support/wayland_witness.py).
  std::unique_ptr<TestWindow> witness(int monitor = 0) const;

  // Stops the piece of that name (as the constructor's errors name them), as when it crashes.
  void stop(const std::string& piece);

 private:
  struct Piece;
  void start(const std::string& name, SpawnOptions options, const std::function<bool()>& ready);
  bool hasOwner(const char* name) const { return hasOwner(bus_, name); }
  static bool hasOwner(GDBusConnection* bus, const char* name);
  bool xwaylandFound(int compositor);

  TempDir dir_;
  std::filesystem::path runtime_;
  ScopedEnv env_;
  std::vector<std::unique_ptr<Piece>> pieces_;
  GDBusConnection* bus_ = nullptr;
  GDBusConnection* systemBus_ = nullptr;  // with a keyboard layout only
  std::chrono::milliseconds startTime_{0};
  std::string xDisplay_, xAuthority_;
  Layout layout_;
  bool systemBusOwn_ = false;
};

}  // namespace tolvin::testing
