#pragma once

#include <chrono>
#include <functional>

typedef struct _GMainContext GMainContext;

namespace tolvin {

// Work handed to the main thread: the GLib main context that the main loop runs.
class MainQueue {
 public:
  // The default main context unless another is given (tests run their own).
  explicit MainQueue(GMainContext* context = nullptr);

  // The queue of the process's main loop.
  static MainQueue& main();

  // Runs `work` on the context's thread, later, in the order posted. Safe from any thread.
  void post(std::function<void()> work) const;
  // Runs `work` once after `delay`.
  void after(std::chrono::milliseconds delay, std::function<void()> work) const;

 private:
  GMainContext* context_;
};

}  // namespace tolvin
