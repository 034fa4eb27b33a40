#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x_library.h"

namespace tolvin {

// One connection to the X server, closed on destruction. X errors on it are recorded instead
// of ending the process; when the server goes away the connection is marked dead (and every
// later request on it fails at once) instead of Xlib ending the process.
class XConnection {
 public:
  // None when no X display can be opened (or Xlib cannot be loaded). `name` as DISPLAY gives
  // it; none: DISPLAY's.
  static std::shared_ptr<XConnection> open(const char* name = nullptr);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  ::Display* get() const { return display_; }
  // The display's name, as DISPLAY gave it (":1").
  std::string name() const { return DisplayString(display_); }
  ::Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return xlib().XInternAtom(display_, name, False); }

  // Runs the request, waits for the server and tells whether it raised an error.
  template <typename F>
  bool succeeds(F&& request) {
    xlib().XSync(display_, False);
    const unsigned long before = errors();
    request();
    xlib().XSync(display_, False);
    return errors() == before && !dead();
  }
  unsigned long errors() const;
  // The server went away (or the connection broke): nothing on it works any more.
  bool dead() const { return *dead_; }
  // Asks the server for a round trip: false when it has gone away since the last request.
  bool alive() {
    if (!dead()) xlib().XSync(display_, False);
    return !dead();
  }

  // A window property as 32-bit items (longs, as Xlib returns them).
  std::vector<unsigned long> cardinals(::Window window, const char* property,
                                       Atom type = AnyPropertyType) const;
  std::optional<std::string> text(::Window window, const char* property) const;

 private:
  explicit XConnection(::Display* display) : display_(display) {}
  ::Display* display_;
  // Set by Xlib's I/O error exit handler, which is given its address.
  std::unique_ptr<std::atomic<bool>> dead_ = std::make_unique<std::atomic<bool>>(false);
};

// Desktop scale factor: screen pixels per point (GDK_SCALE, else 1).
double desktopScaleFactor();

}  // namespace tolvin
