#pragma once

#include <functional>

namespace tolvin {

// The floating "an agent is acting" banner with its Stop button. Safe to call from any thread.
// The base class shows nothing: the headless agent has no banner.
class Banner {
 public:
  virtual ~Banner() = default;
  virtual void show() {}
  // Shows the banner and returns once it is up: false when it could not come up within a
  // bounded wait (the thread that draws it is busy), so that no agent acts unseen. Not from
  // the thread that draws it.
  virtual bool showAndWait() {
    show();
    return true;
  }
  std::function<void()> onStop = [] {};
};

}  // namespace tolvin
