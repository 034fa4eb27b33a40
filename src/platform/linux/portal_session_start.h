#pragma once

#include <memory>

#include "platform/remote_session.h"

namespace tolvin {

class Keychain;

// Starts a remote-control session with the desktop through its portal (the desktop may ask the
// person first); a portal that can remember the answer keeps its token in `tokens`. Throws an
// Error saying why there is none: the person refused, or no portal.
std::unique_ptr<RemoteSession> startPortalSession(const Keychain& tokens);

}  // namespace tolvin
