#pragma once

#include <glib.h>

#include <functional>
#include <thread>

namespace tolvin {

// A GLib main context run by a thread of its own: what is set up through `run` (D-Bus signal
// subscriptions, name watches, a connection's own signals) is dispatched there, never on the
// caller's thread or the GTK main context.
class MainContextThread {
 public:
  MainContextThread();
  ~MainContextThread();  // after what was given to `run`
  MainContextThread(const MainContextThread&) = delete;
  MainContextThread& operator=(const MainContextThread&) = delete;

  // Runs `task` on the thread, its context the thread-default one, and waits for it. An
  // exception it throws is thrown here.
  void run(const std::function<void()>& task);

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace tolvin
