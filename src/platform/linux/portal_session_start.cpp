/*
 * Offers PortalRemoteSession::start as a plain RemoteSession, with default limits and the caller's
 * keychain.
 */
#include "platform/linux/portal_session_start.h"

#include "platform/linux/portal_remote_session.h"

namespace tolvin {

std::unique_ptr<RemoteSession> startPortalSession(const Keychain& tokens) {
  return PortalRemoteSession::start({.tokens = &tokens});
}

}  // namespace tolvin
