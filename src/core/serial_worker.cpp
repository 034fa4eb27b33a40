/*
 * Runs posted work on a single thread: post queues under the mutex and signals, run takes pieces
 * from the front, and the destructor raises the stop flag and joins.
 */
#include "core/serial_worker.h"

namespace tolvin {

SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  posted_.notify_one();
  thread_.join();
}

void SerialWorker::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
  }
  posted_.notify_one();
}

void SerialWorker::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    posted_.wait(lock, [this] { return stopping_ || !work_.empty(); });
    if (work_.empty()) return;  // stopping, and everything posted has run
    const std::function<void()> work = std::move(work_.front());
    work_.pop_front();
    // Released while the work runs, so the work can call post.
    lock.unlock();
    work();
    lock.lock();
  }
}

}  // namespace tolvin
