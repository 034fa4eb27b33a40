#include "agent/access_errors.h"

namespace tolvin {

Error screenAccessMissing(DesktopSession session) {
  return tolvinError(1, std::string("Screen Recording permission is needed (") +
                            (session == DesktopSession::wayland
                                 ? "allow screen sharing when Tolvin asks, from its permissions "
                                   "window"
                                 : "Tolvin needs an X11 desktop session to see the screen") +
                            ").");
}

Error inputAccessMissing(DesktopSession session) {
  return tolvinError(4, std::string("Accessibility permission is needed (") +
                            (session == DesktopSession::wayland
                                 ? "allow remote control when Tolvin asks, from its permissions "
                                   "window"
                                 : "Tolvin needs an X11 desktop session with the XTEST extension") +
                            ").");
}

}  // namespace tolvin
