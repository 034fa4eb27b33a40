/*
 * Hands out one shared session, reused until it has ended or, for callers that need every grant,
 * until it proves partial. Both getters try existing() first and fall back to start(), which lets
 * one caller at a time run the factory. Where both locks are needed, startMutex_ is taken before
 * mutex_.
 */
#include "platform/remote_sessions.h"

#include "core/error.h"

namespace tolvin {

namespace {

bool grantsAll(RemoteSession& session) {
  return session.frames() != nullptr && session.hasKeyboard() && session.hasPointer();
}

}  // namespace

std::shared_ptr<RemoteSession> RemoteSessions::session() {
  if (auto live = existing()) return live;
  return start(false);
}

std::shared_ptr<RemoteSession> RemoteSessions::sessionGrantingAll() {
  if (auto live = existing(); live && grantsAll(*live)) return live;
  return start(true);
}

std::shared_ptr<RemoteSession> RemoteSessions::start(bool replacePartial) {
  std::lock_guard starting(startMutex_);
  std::shared_ptr<RemoteSession> left;  // let go of outside the lock
  {
    std::lock_guard lock(mutex_);
    // Started meanwhile by another caller.
    if (session_ && !session_->ended() && !(replacePartial && !grantsAll(*session_))) {
      return session_;
    }
    left = std::move(session_);
  }
  // Dropped before the factory runs. If the factory throws or returns null, session_ stays null,
  // so the next call starts again, while grant_ keeps its previous answer.
  left.reset();
  std::shared_ptr<RemoteSession> made = factory_();
  if (!made) throw tolvinError(1, "The desktop did not start a screen sharing session.");
  // Input counts as granted only with both keyboard and pointer.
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

void RemoteSessions::finish() {
  // Outside the lock: it waits for the desktop, and grant() and existing() answer meanwhile.
  if (const auto live = existing()) live->finish();
}

RemoteSessions::Grant RemoteSessions::grant() const {
  std::lock_guard lock(mutex_);
  return grant_;
}

}  // namespace tolvin
