#include "platform/remote_sessions.h"

#include "core/error.h"

namespace tolvin {

std::shared_ptr<RemoteSession> RemoteSessions::session() {
  if (auto live = existing()) return live;
  std::lock_guard start(startMutex_);
  std::shared_ptr<RemoteSession> ended;  // let go of outside the lock
  {
    std::lock_guard lock(mutex_);
    if (session_ && !session_->ended()) return session_;  // started meanwhile by another caller
    ended = std::move(session_);
  }
  ended.reset();
  std::shared_ptr<RemoteSession> made = factory_();
  if (!made) throw tolvinError(1, "The desktop did not start a screen sharing session.");
  const Grant granted{made->frames() != nullptr, made->hasKeyboard() && made->hasPointer()};
  std::lock_guard lock(mutex_);
  session_ = made;
  grant_ = granted;
  return made;
}

std::shared_ptr<RemoteSession> RemoteSessions::existing() const {
  std::lock_guard lock(mutex_);
  return session_ && !session_->ended() ? session_ : nullptr;
}

RemoteSessions::Grant RemoteSessions::grant() const {
  std::lock_guard lock(mutex_);
  return grant_;
}

}  // namespace tolvin
