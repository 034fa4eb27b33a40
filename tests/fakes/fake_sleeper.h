#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "core/sleeper.h"

namespace tolvin::testing {

// Records each pause instead of waiting. Pauses of at least a chosen length can be held
// until the test releases them, to check what happens before and after such a wait.
class FakeSleeper final : public Sleeper {
 public:
  void sleep(std::chrono::microseconds d) override {
    std::unique_lock lock(mutex_);
    pauses_.push_back(d);
    if (hold_ && d >= *hold_) released_.wait(lock, [this] { return !hold_; });
  }
  void holdPausesOf(std::chrono::microseconds atLeast) {
    std::lock_guard lock(mutex_);
    hold_ = atLeast;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_.reset();
    released_.notify_all();
  }
  std::size_t count(std::chrono::microseconds d) const {
    std::lock_guard lock(mutex_);
    return std::size_t(std::count(pauses_.begin(), pauses_.end(), d));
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
  std::condition_variable released_;
  std::optional<std::chrono::microseconds> hold_;
  std::vector<std::chrono::microseconds> pauses_;
};

}  // namespace tolvin::testing
