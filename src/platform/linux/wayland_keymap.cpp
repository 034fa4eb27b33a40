#include "platform/linux/wayland_keymap.h"

#include <poll.h>
#include <sys/mman.h>
#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "core/fd.h"
#include "platform/typed_keysyms.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The whole reading: a compositor answers within milliseconds.
constexpr auto kLimit = 1s;

struct DisplayDeleter {
  void operator()(wl_display* d) const { wl_display_disconnect(d); }
};
struct RegistryDeleter {
  void operator()(wl_registry* r) const { wl_registry_destroy(r); }
};
struct SeatDeleter {
  void operator()(wl_seat* s) const { wl_seat_destroy(s); }
};
struct KeyboardDeleter {
  void operator()(wl_keyboard* k) const { wl_keyboard_destroy(k); }
};
struct CallbackDeleter {
  void operator()(wl_callback* c) const { wl_callback_destroy(c); }
};

struct Reading {
  std::unique_ptr<wl_seat, SeatDeleter> seat;
  std::unique_ptr<wl_keyboard, KeyboardDeleter> keyboard;
  std::optional<std::string> keymap;
};

void noEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void noLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void noKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void noModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void noRepeat(void*, wl_keyboard*, int32_t, int32_t) {}

void keymapArrived(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  const Fd owned(fd);
  auto& reading = *static_cast<Reading*>(data);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) return;
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, owned.get(), 0);
  if (mapped == MAP_FAILED) return;
  reading.keymap.emplace(static_cast<const char*>(mapped), size);
  munmap(mapped, size);
}

const wl_keyboard_listener kKeyboardListener = {keymapArrived, noEnter,     noLeave,
                                                noKey,         noModifiers, noRepeat};

void capabilities(void* data, wl_seat* seat, uint32_t caps) {
  auto& reading = *static_cast<Reading*>(data);
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) == 0 || reading.keyboard) return;
  reading.keyboard.reset(wl_seat_get_keyboard(seat));
  wl_keyboard_add_listener(reading.keyboard.get(), &kKeyboardListener, &reading);
}

void seatName(void*, wl_seat*, const char*) {}

const wl_seat_listener kSeatListener = {capabilities, seatName};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto& reading = *static_cast<Reading*>(data);
  if (reading.seat || std::strcmp(interface, wl_seat_interface.name) != 0) return;
  // Version 1 has the keymap event, and is what every compositor offers.
  (void)version;
  reading.seat.reset(
      static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
  wl_seat_add_listener(reading.seat.get(), &kSeatListener, &reading);
}

void globalGone(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {global, globalGone};

void syncDone(void* data, wl_callback*, uint32_t) {
  *static_cast<bool*>(data) = true;
}
const wl_callback_listener kSyncListener = {syncDone};

// Handles the compositor's events, sending what is queued and waiting for more, until
// `done()`; false at the deadline or when the connection fails.
template <typename F>
bool dispatchUntil(wl_display* display, Clock::time_point deadline, F&& done) {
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

// wl_display_roundtrip, given up at the deadline.
bool roundtrip(wl_display* display, Clock::time_point deadline) {
  bool done = false;
  const std::unique_ptr<wl_callback, CallbackDeleter> sync(wl_display_sync(display));
  if (!sync) return false;
  wl_callback_add_listener(sync.get(), &kSyncListener, &done);
  return dispatchUntil(display, deadline, [&] { return done; });
}

}  // namespace

std::optional<std::set<std::uint32_t>> WaylandSeatKeymap::typableKeysyms() {
  const std::unique_ptr<wl_display, DisplayDeleter> display(wl_display_connect(nullptr));
  if (!display) return std::nullopt;
  const auto deadline = Clock::now() + kLimit;
  Reading reading;
  {
    const std::unique_ptr<wl_registry, RegistryDeleter> registry(
        wl_display_get_registry(display.get()));
    if (!registry) return std::nullopt;
    wl_registry_add_listener(registry.get(), &kRegistryListener, &reading);
    // The globals; then the seat's capabilities and the keyboard's keymap, as they come: a
    // seat without a keyboard may get one in a moment (a remote-desktop session's, made at
    // its first key).
    if (!roundtrip(display.get(), deadline) || !reading.seat) return std::nullopt;
    dispatchUntil(display.get(), deadline, [&] { return reading.keymap.has_value(); });
  }
  if (!reading.keymap) return std::nullopt;
  return keymapKeysyms(*reading.keymap);
}

}  // namespace tolvin
