#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/banner_controller.h"  // ScheduleAfter
#include "onboarding/permission_rows.h"

namespace tolvin {

class Notifier;
class Permissions;
class Prefs;

inline constexpr std::chrono::milliseconds kPermissionsRefreshInterval{1000};

// The drawing side of the permissions window: the GTK window in the application, a recorder in
// tests. Main thread only.
class PermissionsSurface {
 public:
  virtual ~PermissionsSurface() = default;
  // Creates the window with its texts and rows; called once, before anything else.
  virtual void build() = 0;
  virtual void showRow(PermissionKind kind, const RowLook& look) = 0;
  // Centres the window on the screen and brings it forward with the focus.
  virtual void present() = 0;
  virtual void close() = 0;
  virtual bool visible() const = 0;
  // Tells the person why a permission cannot be switched on from here.
  virtual void explain(PermissionKind kind, const std::string& text) = 0;
};

// How the desktop grants screen and input access.
struct DesktopAccess {
  DesktopSession session = DesktopSession::x11;
  // Where the desktop grants them itself (Wayland): asks it, with its own dialog, and calls
  // `done` on the main thread with why it did not, or with nothing once granted. Unset on X11.
  std::function<void(std::function<void(std::optional<std::string> failure)> done)> ask;
};

// What the window checks and opens.
struct PermissionsDeps {
  Permissions& permissions;  // screen and input access
  Notifier& notifier;        // whether a notification server answers
  Prefs& prefs;              // remembers the one screen access request
  ScheduleAfter after;       // the refresh timer's ticks, on the main thread
  // Starts the desktop's settings program for the permission; false when there is none.
  std::function<bool(PermissionKind)> openSettings;
  DesktopAccess desktop;  // the screen and input rows' buttons ask the desktop when it can
};

// The permissions window's behaviour: which check drives which row, what each Allow button
// does, the once-a-second refresh while the window is up, and when the owner hears that
// everything is granted. Main thread only.
class PermissionsController {
 public:
  PermissionsController(PermissionsSurface& surface, PermissionsDeps deps);
  ~PermissionsController();
  PermissionsController(const PermissionsController&) = delete;
  PermissionsController& operator=(const PermissionsController&) = delete;

  // Builds the window on first use, refreshes the rows, centres and presents the window, and
  // (re)starts the refresh timer.
  void show();
  // Closes the window if it was ever built; stops the timer.
  void close();
  bool isVisible() const;
  // Runs each time a refresh finds all three granted (the window stays open).
  void setOnAllGranted(std::function<void()> onAllGranted);

  // The rows' buttons.
  void allow(PermissionKind kind);
  // The window was closed, by close() or by its close box: the refresh stops.
  void windowClosed();

  // Screen and input access, which the agents need; notifications do not count.
  static bool agentPermissionsOK(Permissions& permissions);

  // For tests: the last answer about notifications, and whether the timer runs.
  std::optional<bool> notificationsAllowed() const;
  bool refreshing() const;

 private:
  struct State;
  // Timer ticks and late answers hold it weakly: after the controller is gone they do nothing.
  std::shared_ptr<State> state_;
};

}  // namespace tolvin
