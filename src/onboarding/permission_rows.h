#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_session.h"

namespace tolvin {

// The three permissions, in the order the window lists them.
enum class PermissionKind { screenRecording, accessibility, notifications };

inline constexpr std::array<PermissionKind, 3> kPermissionKinds = {
    PermissionKind::screenRecording, PermissionKind::accessibility, PermissionKind::notifications};

// The window's fixed texts.
inline constexpr const char* kPermissionsTitle = "Set up Tolvin on this computer";
inline constexpr const char* kPermissionsHeading = "Allow Tolvin to work on this computer";
inline constexpr const char* kPermissionsExplanation =
    "Agents only use these while working on something you asked for. A banner with a Stop "
    "button shows while they work, and anything that sends, submits, pays or deletes asks you "
    "first.";
inline constexpr const char* kPermissionsFootnote =
    "Tolvin works in an X11 desktop session. Notifications need a notification service, which "
    "most desktops run.";
inline constexpr const char* kWaylandPermissionsFootnote =
    "On Wayland your desktop asks whether Tolvin may share the screen and control the keyboard "
    "and pointer.";
const char* permissionsFootnote(DesktopSession session);
inline constexpr const char* kAllowButton = "Allow…";
inline constexpr const char* kDoneButton = "Done";
// The settings key that remembers the one screen access request.
inline constexpr const char* kAskedScreenRecordingKey = "askedScreenRecording";

struct PermissionRowText {
  std::string title;
  std::string explanation;
};
// A Wayland desktop grants the screen and input through its own dialog, under its own names.
PermissionRowText permissionRowText(PermissionKind kind,
                                    DesktopSession session = DesktopSession::x11);

// How a row shows its permission's state.
enum class StatusTone { allowed, secondary };
struct RowLook {
  std::string status;
  StatusTone tone = StatusTone::secondary;
  bool buttonShown = true;
  bool operator==(const RowLook&) const = default;
};
// Only a known yes counts as allowed; unknown reads like no.
RowLook rowLook(std::optional<bool> granted);

// The desktop's settings program for a permission, as an argument list whose first entry is
// the program's path; none when this desktop has nothing to switch it on with. `find` looks a
// program name up on the search path.
std::optional<std::vector<std::string>> settingsCommand(
    PermissionKind kind, const std::function<std::optional<std::string>(const std::string&)>& find);

// What the row's button tells the person when there is no settings program to open.
std::string missingExplanation(PermissionKind kind);

}  // namespace tolvin
