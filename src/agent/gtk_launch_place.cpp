#include "agent/gtk_launch_place.h"

#include <gtk/gtk.h>

#include <exception>
#include <future>
#include <memory>

#include "core/error.h"
#include "core/main_queue.h"
#include "platform/linux/gobject_ptr.h"

namespace tolvin {

LaunchPlace gtkLaunchPlace(const MainQueue& queue, std::chrono::milliseconds wait) {
  return [&queue, wait](const std::function<std::optional<int>(GAppLaunchContext*)>& launch) {
    auto done = std::make_shared<std::promise<std::optional<int>>>();
    std::future<std::optional<int>> result = done->get_future();
    // The work owns what it needs: it may run after this call has given up on it.
    queue.post([launch, done] {
      try {
        GdkDisplay* display = gdk_display_get_default();
        const GObjectPtr<GdkAppLaunchContext> context(
            display != nullptr ? gdk_display_get_app_launch_context(display) : nullptr);
        done->set_value(launch(context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr));
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
    if (result.wait_for(wait) != std::future_status::ready) {
      throw tolvinError(0, "The desktop did not start the app in time.");
    }
    try {
      return result.get();
    } catch (const std::future_error&) {
      // The queue dropped the work unrun (the application is ending).
      throw tolvinError(0, "The desktop did not start the app.");
    }
  };
}

}  // namespace tolvin
