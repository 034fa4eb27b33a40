#pragma once

#include <memory>

#include "platform/remote_session.h"

namespace tolvin {

// Starts a remote-control session with the desktop through its portal (the desktop may ask the
// person first). Throws an Error saying why there is none: the person refused, or no portal.
std::unique_ptr<RemoteSession> startPortalSession();

}  // namespace tolvin
