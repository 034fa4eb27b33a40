#include "core/main_queue.h"

#include <glib.h>

#include <memory>

namespace tolvin {
namespace {

gboolean runOnce(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroyWork(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void attach(GMainContext* context, GSource* source, std::function<void()> work) {
  // The source owns the callback and frees it once it has run or the context goes away.
  g_source_set_callback(source, runOnce, new std::function<void()>(std::move(work)), destroyWork);
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace

MainQueue::MainQueue(GMainContext* context)
    : context_(context != nullptr ? context : g_main_context_default()) {}

MainQueue& MainQueue::main() {
  static MainQueue queue;
  return queue;
}

void MainQueue::post(std::function<void()> work) const {
  attach(context_, g_idle_source_new(), std::move(work));
}

void MainQueue::after(std::chrono::milliseconds delay, std::function<void()> work) const {
  attach(context_, g_timeout_source_new(guint(delay.count())), std::move(work));
}

}  // namespace tolvin
