#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/desktop_keymap.h"
#include "platform/display.h"
#include "platform/linux/workspace_systemd.h"
#include "platform/permissions.h"
#include "platform/remote_display.h"
#include "platform/remote_sessions.h"
#include "platform/workspace.h"

namespace tolvin {

// A Wayland desktop seen and driven through one remote-control session with it (on GNOME and
// KDE Plasma, the desktop portal's), started by the first action that needs it, never at start
// nor by a look at the permissions. Shaped as X11Desktop is.
class WaylandDesktop {
 public:
  // `launchPlace`: where apps are launched, in which launch context (SystemdScopeWorkspace).
  // `workspace`: the desktop's own apps when it tells them (none: the user's systemd app
  // scopes). `grantsWithoutAsking`: set for a desktop whose sessions start without asking the
  // person; it tells whether one can start, which the permissions then show before any has.
  WaylandDesktop(RemoteSessions::Factory startSession, std::unique_ptr<DesktopKeymap> keymap,
                 RemoteDisplay::Clock clock = std::chrono::steady_clock::now,
                 LaunchPlace launchPlace = launchHere,
                 std::unique_ptr<Workspace> workspace = nullptr,
                 std::function<bool()> grantsWithoutAsking = nullptr);
  ~WaylandDesktop();
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;

  Display& display() { return display_; }
  Workspace& workspace() { return *workspace_; }
  // Input: the session granted keyboard and pointer; screen: it has a stream. Without a live
  // session, what the last one granted (nothing before the first; on a desktop that grants
  // without asking, whether it can); never starts one.
  Permissions& permissions() { return *permissions_; }
  // The agent's check before an action: with no live session it starts one (the desktop may
  // ask the person, and the check waits for the answer), then says what it granted; a refusal
  // reads as nothing granted, and the next check asks again. Poll thread only.
  Permissions& actionPermissions() { return *actionPermissions_; }
  // Starts a session when there is none, so the desktop asks the person (its own dialog):
  // the permissions window's buttons. Throws an Error saying why there is none.
  void askDesktop();
  // The process is about to end: nothing the agent pressed stays held (RemoteSessions::finish).
  void finishSession() { sessions_.finish(); }

 private:
  class SessionPermissions;
  class StartingPermissions;

  RemoteSessions sessions_;
  std::unique_ptr<DesktopKeymap> keymap_;
  RemoteDisplay display_;
  std::unique_ptr<Workspace> workspace_;
  std::unique_ptr<Permissions> permissions_;
  std::unique_ptr<Permissions> actionPermissions_;
};

}  // namespace tolvin
