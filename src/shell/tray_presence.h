#pragma once

#include <functional>
#include <optional>

namespace tolvin {

// Whether the desktop runs a tray: a StatusNotifierWatcher owns its name on the session bus.
// Trays come and go (a panel restarts, an extension is turned off), so the name is watched for
// as long as this object lives. Create and destroy it on the main thread; the callback runs
// there, once at first and then at each change.
class TrayPresence {
 public:
  explicit TrayPresence(std::function<void(bool present)> onChange);
  ~TrayPresence();
  TrayPresence(const TrayPresence&) = delete;
  TrayPresence& operator=(const TrayPresence&) = delete;

  // None until the bus has answered.
  std::optional<bool> present() const { return present_; }

 private:
  void changed(bool present);

  std::function<void(bool)> onChange_;
  std::optional<bool> present_;
  unsigned watch_ = 0;
};

}  // namespace tolvin
