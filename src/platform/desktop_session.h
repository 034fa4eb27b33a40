#pragma once

#include <string>

namespace tolvin {

// The kind of desktop session the agent works in, decided once at start: it picks how the
// screen is read and input posted, and the words that tell the person how to allow them.
enum class DesktopSession { x11, wayland };

// What the environment says about the session.
struct SessionEnvironment {
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string sessionType;     // XDG_SESSION_TYPE
  std::string x11Display;      // DISPLAY
};

// Wayland when the session is one, even with XWayland's DISPLAY set too: an X11 client there
// sees and drives only XWayland windows.
DesktopSession desktopSessionOf(const SessionEnvironment& env);

}  // namespace tolvin
