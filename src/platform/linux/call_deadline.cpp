/*
 * A helper thread waits on a condition variable and cancels the GCancellable at the limit; the
 * destructor wakes it early and joins it before releasing the object it may still be cancelling.
 */
#include "platform/linux/call_deadline.h"

namespace tolvin {

CallDeadline::CallDeadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
  thread_ = std::thread([this, limit] {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
      passed_ = true;
      g_cancellable_cancel(cancellable_);
    }
  });
}

CallDeadline::~CallDeadline() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  ended_.notify_one();
  thread_.join();
  g_object_unref(cancellable_);
}

bool CallDeadline::passed() const {
  std::lock_guard lock(mutex_);
  return passed_;
}

}  // namespace tolvin
