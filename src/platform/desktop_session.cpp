/*
 * Picks Wayland on either of two signs, else X11, even with nothing set.
 */
#include "platform/desktop_session.h"

namespace tolvin {

DesktopSession desktopSessionOf(const SessionEnvironment& env) {
  if (!env.waylandDisplay.empty() || env.sessionType == "wayland") return DesktopSession::wayland;
  return DesktopSession::x11;
}

}  // namespace tolvin
