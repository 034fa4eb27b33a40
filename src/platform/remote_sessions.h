#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/remote_session.h"

namespace tolvin {

// The one remote-control session with the desktop, started when an action first needs it and
// kept while it lasts: one the desktop or the person ended is dropped, and the next action
// starts a new one. Safe from any thread.
class RemoteSessions {
 public:
  // Starts a session; may wait for the person to answer the desktop's question. Throws an
  // Error saying why there is none (refused, no portal).
  using Factory = std::function<std::unique_ptr<RemoteSession>()>;

  explicit RemoteSessions(Factory factory) : factory_(std::move(factory)) {}

  // The live session, started now when there is none; throws what starting threw, and the
  // next call asks again.
  std::shared_ptr<RemoteSession> session();
  // The live session when it granted the screen, keyboard and pointer; else (none, or one the
  // person allowed only part of) a new one, so that the desktop asks again. Throws as session().
  std::shared_ptr<RemoteSession> sessionGrantingAll();
  // The live session, if there is one; never starts one.
  std::shared_ptr<RemoteSession> existing() const;
  // The process is about to end: the live session lets go of whatever its input holds and
  // ends (RemoteSession::finish). Bounded.
  void finish();

  struct Grant {
    bool screen = false;  // a screen stream
    bool input = false;   // keyboard and pointer
  };
  // What the live session granted, else what the last one did; nothing before the first.
  Grant grant() const;

 private:
  std::shared_ptr<RemoteSession> start(bool replacePartial);

  Factory factory_;
  // One start at a time, held while the desktop asks the person: never taken by grant() or
  // existing(), which answer at once meanwhile.
  std::mutex startMutex_;
  mutable std::mutex mutex_;  // guards session_ and grant_
  std::shared_ptr<RemoteSession> session_;
  Grant grant_;
};

}  // namespace tolvin
