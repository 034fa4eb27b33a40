#include "platform/linux/portal_session_start.h"

#include "core/error.h"

namespace tolvin {

std::unique_ptr<RemoteSession> startPortalSession() {
  throw tolvinError(1,
                    "Tolvin cannot share the screen or control the keyboard and pointer on this "
                    "Wayland desktop yet.");
}

}  // namespace tolvin
