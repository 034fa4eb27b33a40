#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolvin {

// Cancels a call once its time is up, unless the call ended first: give `cancellable()` to a
// GIO call that blocks, for as long as this object lives.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::milliseconds limit);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  // Whether the time ran out (and the call was cancelled).
  bool passed() const;

 private:
  GCancellable* cancellable_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  bool passed_ = false;
  std::thread thread_;
};

}  // namespace tolvin
