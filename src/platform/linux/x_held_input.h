#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace tolvin {

// The keys and buttons this process holds down through XTest, and the Caps Lock it unlocked:
// an X server keeps them so after the process is gone (it lets go of them only when it
// resets). Whoever ends the process lets go of them first, from any thread, on a connection of
// its own. A press and what records it happen under one lock, and a press held past the call
// that made it reaches the server inside that lock: once letting go has the lock, every press
// recorded is in the server before the release, and none comes after.
class XHeldInput {
 public:
  explicit XHeldInput(std::string display) : display_(std::move(display)) {}

  enum class Kind { kKey, kButton };
  // Runs `send` (XTest calls on the display's own connection; `send` waits for the server when
  // it leaves `code` pressed), recording `code` held (`down`) or not. Throws once letting go
  // has begun: nothing more is pressed then.
  void event(Kind kind, int code, bool down, const std::function<void()>& send);
  // Runs `send`, which presses and lets go of what it presses in the same call (a character
  // typed), under the same rule.
  void tap(const std::function<void()>& send);
  // Caps Lock was unlocked for a text (true) or locked again after it (false).
  void capsUnlocked(bool unlocked);

  // Once: lets go of every key and button still held and locks Caps Lock again, waiting at
  // most about a second for a press in progress; every later press throws.
  void letGo();

 private:
  void refuseWhenLettingGo() const;

  const std::string display_;
  std::mutex mutex_;
  bool lettingGo_ = false;
  std::set<int> keys_, buttons_;
  bool capsUnlocked_ = false;
};

}  // namespace tolvin
