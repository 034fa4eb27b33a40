#pragma once

#include <functional>

namespace tolvin {

// The floating "an agent is acting" banner with its Stop button. Safe to call from any thread.
class Banner {
 public:
  virtual ~Banner() = default;
  virtual void show() {}
  std::function<void()> onStop = [] {};
};

}  // namespace tolvin
