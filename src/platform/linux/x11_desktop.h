#pragma once

#include <memory>
#include <mutex>

#include "platform/display.h"
#include "platform/linux/x_connection.h"
#include "platform/workspace.h"

namespace tolvin {

class Sleeper;

// The X display and its workspace, connected when a command first needs them: an idle agent
// (and `tolvin pair`) keeps no X connection and none of the memory Xlib's set-up touches.
// Without a display, the stand-ins that post nothing and see nothing.
class X11Desktop {
 public:
  explicit X11Desktop(Sleeper& sleeper);
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  Display& display() { return *display_; }
  Workspace& workspace() { return *workspace_; }
  // Whether the display has been opened (or found missing) yet.
  bool opened() const;

 private:
  struct Parts;
  class DeferredDisplay;
  class DeferredWorkspace;
  Parts& parts();

  Sleeper& sleeper_;
  mutable std::mutex mutex_;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<Display> display_;
  std::unique_ptr<Workspace> workspace_;
};

}  // namespace tolvin
