#pragma once

#include <functional>
#include <memory>
#include <string>

#include "onboarding/permissions_controller.h"

namespace tolvin {

// The onboarding window that shows the three permissions (screen, input, notifications), offers
// an "Allow…" button for each one that is missing and re-checks them once a second while it is
// up. One per process, created and used on the main thread; the window is built on the first
// show() and kept for the next ones.
class PermissionsWindow {
 public:
  // `after` runs the refresh timer (by default the main queue's timers); `openSettings` starts
  // the desktop's settings program for a permission (by default the one found on PATH);
  // `desktop` words the rows for the session and asks a desktop that grants access itself.
  PermissionsWindow(Permissions& permissions, Notifier& notifier, Prefs& prefs,
                    ScheduleAfter after = nullptr,
                    std::function<bool(PermissionKind)> openSettings = nullptr,
                    DesktopAccess desktop = {});
  ~PermissionsWindow();
  PermissionsWindow(const PermissionsWindow&) = delete;
  PermissionsWindow& operator=(const PermissionsWindow&) = delete;

  // Builds on first use, refreshes, centres and presents the window, restarts the refresh.
  void show();
  // Closes the window if it exists; the "Done" button's action.
  void close();
  // The window exists and is shown.
  bool isVisible() const;
  // Runs on the main thread whenever a refresh finds all three granted.
  void setOnAllGranted(std::function<void()> onAllGranted);
  // Screen and input access, without any window.
  static bool agentPermissionsOK(Permissions& permissions);
  // Writes the window's content as a PNG at twice its size; nothing when the window was never
  // shown or the file cannot be written.
  void snapshot(const std::string& path) const;

  // The rows' buttons, as a click runs them.
  void allow(PermissionKind kind);
  // For tests: the GtkWindow (null before the first show) and whether the refresh runs.
  void* window() const;
  bool refreshing() const;

 private:
  class Surface;
  std::unique_ptr<Surface> surface_;
  std::unique_ptr<PermissionsController> controller_;
};

}  // namespace tolvin
