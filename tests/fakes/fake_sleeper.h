#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "core/sleeper.h"

namespace tolvin::testing {

// Records each pause instead of waiting.
class FakeSleeper final : public Sleeper {
 public:
  void sleep(std::chrono::microseconds d) override {
    std::lock_guard lock(mutex_);
    pauses_.push_back(d);
  }
  std::vector<std::chrono::microseconds> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    pauses_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::microseconds> pauses_;
};

}  // namespace tolvin::testing
