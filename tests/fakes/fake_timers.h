#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <utility>

#include "agent/banner_controller.h"

namespace tolvin::testing {

// One-shot timers on a clock the test moves: `advance` runs every timer that falls due, in
// the order of their due times. Single-threaded, like the main thread it stands for.
class FakeTimers {
 public:
  ScheduleAfter schedule() {
    return [this](std::chrono::milliseconds delay, std::function<void()> work) {
      pending_.emplace(now_ + delay, std::move(work));
    };
  }
  void advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    while (!pending_.empty() && pending_.begin()->first <= until) {
      auto node = pending_.extract(pending_.begin());
      now_ = node.key();
      node.mapped()();
    }
    now_ = until;
  }
  std::chrono::milliseconds now() const { return now_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  std::chrono::milliseconds now_{0};
  std::multimap<std::chrono::milliseconds, std::function<void()>> pending_;
};

}  // namespace tolvin::testing
