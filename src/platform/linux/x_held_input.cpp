#include "platform/linux/x_held_input.h"

#include <chrono>
#include <thread>

#include "core/error.h"
#include "platform/display_errors.h"
#include "platform/linux/x_connection.h"

namespace tolvin {

void XHeldInput::refuseWhenLettingGo() const {
  if (lettingGo_) throw tolvinError(kNoDisplayCode, "Tolvin is quitting; nothing more is sent.");
}

void XHeldInput::event(Kind kind, int code, bool down, const std::function<void()>& send) {
  std::lock_guard lock(mutex_);
  refuseWhenLettingGo();
  send();
  std::set<int>& held = kind == Kind::kKey ? keys_ : buttons_;
  if (down) {
    held.insert(code);
  } else {
    held.erase(code);
  }
}

void XHeldInput::tap(const std::function<void()>& send) {
  std::lock_guard lock(mutex_);
  refuseWhenLettingGo();
  send();
}

void XHeldInput::capsUnlocked(bool unlocked) {
  std::lock_guard lock(mutex_);
  capsUnlocked_ = unlocked;
}

void XHeldInput::letGo() {
  // A press in progress waits for the server's answer; a server that does not answer is not
  // waited for past a second. (Tried rather than timed: ThreadSanitizer cannot see a timed
  // lock taken.)
  std::unique_lock lock(mutex_, std::defer_lock);
  for (int tries = 0; !lock.try_lock(); ++tries) {
    if (tries == 100) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (lettingGo_) return;
  lettingGo_ = true;
  if (keys_.empty() && buttons_.empty() && !capsUnlocked_) return;
  const auto x = XConnection::open(display_.c_str());
  if (!x) return;
  ::Display* d = x->get();
  for (const int button : buttons_) xlib().XTestFakeButtonEvent(d, button, False, CurrentTime);
  for (const int key : keys_) xlib().XTestFakeKeyEvent(d, key, False, CurrentTime);
  if (capsUnlocked_) xlib().XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
  xlib().XSync(d, False);
  keys_.clear();
  buttons_.clear();
  capsUnlocked_ = false;
}

}  // namespace tolvin
