#pragma once

#include <memory>
#include <mutex>

#include "platform/display.h"
#include "platform/linux/x_connection.h"
#include "platform/permissions.h"
#include "platform/workspace.h"

namespace tolvin {

class Sleeper;

// The X display, its workspace and what it permits, connected when a command first needs them:
// an idle agent (and `tolvin pair`) keeps no X connection and none of the memory Xlib's set-up
// touches. A display that could not be opened is tried again on the next call that needs it,
// and one whose server went away is opened anew, so the agent carries on when an X server is
// back. Without a display, stand-ins whose every action fails saying why.
class X11Desktop {
 public:
  explicit X11Desktop(Sleeper& sleeper);
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  Display& display() { return *display_; }
  Workspace& workspace() { return *workspace_; }
  // Screen access: the display opens. Input: it also has the XTEST extension.
  Permissions& permissions() { return *permissions_; }
  // The same, as the agent checks before an action: without a display it throws the error
  // that says why (displayGone), which is no permission to give.
  Permissions& actionPermissions() { return *actionPermissions_; }
  // Whether the display has been opened (or found missing) yet.
  bool opened() const;
  // Before the process ends, from any thread: lets go of every key and button the agent holds
  // down (the X server would keep them pressed), and sends nothing more.
  void letGoOfHeldInput();

 private:
  struct Parts;
  class DeferredDisplay;
  class DeferredWorkspace;
  class LivePermissions;
  class ActionPermissions;
  Parts& parts();
  // The parts, asked for a round trip first: a server that went away while the agent was idle
  // is noticed here (and a new one opened), not by events silently sent into a dead
  // connection.
  Parts& liveParts();

  Sleeper& sleeper_;
  mutable std::mutex mutex_;
  std::unique_ptr<Parts> parts_;
  // The parts before the last reopening, kept until the next one: a caller may still hold
  // what they returned (a grab's pixels) for the rest of its command.
  std::unique_ptr<Parts> retired_;
  std::unique_ptr<Display> display_;
  std::unique_ptr<Workspace> workspace_;
  std::unique_ptr<Permissions> permissions_;
  std::unique_ptr<Permissions> actionPermissions_;
};

}  // namespace tolvin
