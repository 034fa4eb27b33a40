#pragma once

#include <memory>

namespace tolvin {

// GTK 3 does not follow the desktop's dark style by itself: this reads the preference from the
// settings portal, sets GTK's "prefer dark" from it and follows its changes while it lives.
// Without a portal the style is left as it is. Main thread only.
class DesktopStyleFollower {
 public:
  DesktopStyleFollower();
  ~DesktopStyleFollower();
  DesktopStyleFollower(const DesktopStyleFollower&) = delete;
  DesktopStyleFollower& operator=(const DesktopStyleFollower&) = delete;

 private:
  class Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace tolvin
