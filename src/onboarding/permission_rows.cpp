/*
 * Maps a permission, the session type and the known state to what a row shows, and looks for a
 * program that can change the setting. The functions keep no state, and the program lookup is left
 * to the caller's `find`. Wayland changes only the footnote and the titles of the screen and input
 * rows.
 */
#include "onboarding/permission_rows.h"

namespace tolvin {

const char* permissionsFootnote(DesktopSession session) {
  return session == DesktopSession::wayland ? kWaylandPermissionsFootnote : kPermissionsFootnote;
}

PermissionRowText permissionRowText(PermissionKind kind, DesktopSession session) {
  const bool wayland = session == DesktopSession::wayland;
  switch (kind) {
    case PermissionKind::screenRecording:
      return {wayland ? "Screen sharing" : "Screen Recording", "So agents can see the screen."};
    case PermissionKind::accessibility:
      return {wayland ? "Remote control" : "Accessibility",
              "So agents can use the mouse and keyboard (e.g. in LibreOffice or Firefox)."};
    case PermissionKind::notifications:
      return {"Notifications", "So you know when work is done or needs your OK."};
  }
  // Reached only by a value outside the enum; the row's texts are then empty.
  return {};
}

RowLook rowLook(std::optional<bool> granted) {
  // An empty optional does not equal true, so unknown and false both fall through to the look with
  // the button.
  if (granted == true) return {"✓ Allowed", StatusTone::allowed, false};
  return {"Not allowed", StatusTone::secondary, true};
}

std::optional<std::vector<std::string>> settingsCommand(
    PermissionKind kind,
    const std::function<std::optional<std::string>(const std::string&)>& find) {
  // X11 lets every client of the session read the screen and, with XTEST, post input: no
  // desktop has a switch for either.
  if (kind != PermissionKind::notifications) return std::nullopt;
  // The notification settings of GNOME, KDE Plasma and Xfce, in that order.
  const std::vector<std::vector<std::string>> candidates = {
      {"gnome-control-center", "notifications"},
      {"systemsettings", "kcm_notifications"},
      {"xfce4-notifyd-config"},
  };
  // Each candidate is copied, so its program name can be replaced by the path found while its
  // arguments stay: if `find` gives /usr/bin/systemsettings, the result is that path followed by
  // kcm_notifications. The first program found wins.
  for (auto command : candidates) {
    if (auto path = find(command.front())) {
      command.front() = *path;
      return command;
    }
  }
  return std::nullopt;
}

std::string missingExplanation(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::screenRecording:
      return "Tolvin needs an X11 desktop session to see the screen.";
    case PermissionKind::accessibility:
      return "Tolvin needs an X11 desktop session with the XTEST extension.";
    case PermissionKind::notifications:
      return "Notifications need a notification service, which most desktops run.";
  }
  return {};
}

}  // namespace tolvin
