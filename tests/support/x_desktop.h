#pragma once

// A private X desktop shaped as people have theirs: monitors laid out as `xrandr --setmonitor`
// defines them, a keyboard layout of their own, Caps Lock as they left it; openbox manages it.
#include <memory>
#include <string>
#include <vector>

#include "platform/subprocess.h"
#include "support/own_x_server.h"

namespace tolvin::testing {

// A monitor: the part of the X screen it shows.
struct XMonitor {
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};

struct XDesktopShape {
  std::string name;  // names the shape in test names: letters and digits only
  std::string screen = "1920x1080";
  // Xvfb has one output; the first monitor takes it over and the others show no output, as
  // `xrandr --setmonitor` leaves them. None: the output's own monitor.
  std::vector<XMonitor> monitors;
  std::string layouts = "us";  // setxkbmap -layout
  int group = 0;               // the layout switched to (0: the first)
  bool capsLock = false;
};

class XDesktop {
 public:
  explicit XDesktop(const XDesktopShape& shape);
  ~XDesktop();
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  // DISPLAY's value for it; empty when Xvfb did not start.
  std::string display() const { return server_.number() >= 0 ? server_.display() : ""; }
  // The monitor screenshots show and points start at: the primary one, else the screen.
  XMonitor primary() const { return primary_; }
  // Ends the X server, as a session that ends does; its clients lose their connection.
  void stopServer() { server_.stop(); }

 private:
  OwnXServer server_;
  std::shared_ptr<Subprocess> windowManager_;
  XMonitor primary_;
};

}  // namespace tolvin::testing
