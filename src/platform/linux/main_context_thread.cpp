/*
 * Runs a GLib main loop on a dedicated thread and hands it tasks one call at a time, each caller
 * blocking until its task has finished. The thread must be joined before the loop and context it
 * uses are released.
 */
#include "platform/linux/main_context_thread.h"

#include <exception>
#include <future>

namespace tolvin {

MainContextThread::MainContextThread()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)), thread_([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
      }) {}

MainContextThread::~MainContextThread() {
  // Quit from inside the loop: a quit before the loop runs would be lost.
  run([this] { g_main_loop_quit(loop_); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void MainContextThread::run(const std::function<void()>& task) {
  // Already on the loop's thread: queueing the task and waiting would block the only thread that
  // can dispatch it.
  if (std::this_thread::get_id() == thread_.get_id()) {
    task();
    return;
  }
  struct Call {
    const std::function<void()>& task;
    std::promise<void> done;
  } call{task, {}};
  auto done = call.done.get_future();
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto& call = *static_cast<Call*>(data);
        try {
          call.task();
          call.done.set_value();
        } catch (...) {
          // An exception must not unwind through GLib's C frames, so the promise carries it to the
          // waiting caller.
          call.done.set_exception(std::current_exception());
        }
        return G_SOURCE_REMOVE;
      },
      &call);
  done.get();
}

}  // namespace tolvin
