#include "platform/linux/wayland_connection.h"

#include <poll.h>

namespace tolvin {
namespace {

using Clock = std::chrono::steady_clock;

void syncDone(void* data, wl_callback*, uint32_t) {
  *static_cast<bool*>(data) = true;
}
const wl_callback_listener kSyncListener = {syncDone};

}  // namespace

bool dispatchUntil(wl_display* display, Clock::time_point deadline,
                   const std::function<bool()>& done) {
  while (!done()) {
    if (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
      continue;
    }
    wl_display_flush(display);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fd{wl_display_get_fd(display), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, int(left.count())) <= 0) {
      wl_display_cancel_read(display);
      return false;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
      return false;
    }
  }
  return true;
}

bool roundtrip(wl_display* display, Clock::time_point deadline) {
  bool done = false;
  const WaylandPtr<wl_callback, wl_callback_destroy> sync(wl_display_sync(display));
  if (!sync) return false;
  wl_callback_add_listener(sync.get(), &kSyncListener, &done);
  return dispatchUntil(display, deadline, [&] { return done; });
}

}  // namespace tolvin
