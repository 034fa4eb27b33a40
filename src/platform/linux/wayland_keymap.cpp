/*
 * Reads the keymap text a Wayland compositor gives its seat's keyboard, and from it the keysyms
 * that can be typed. The callbacks form a chain that shares one Reading: the registry yields a
 * seat, the seat's capabilities yield a keyboard, and the keyboard sends its keymap. readKeymap
 * drives that chain within one deadline, and the public methods differ in what they make of its
 * result.
 */
#include "platform/linux/wayland_keymap.h"

#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "core/fd.h"
#include "platform/linux/wayland_connection.h"
#include "platform/typed_keysyms.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The whole reading: a compositor answers within milliseconds.
constexpr auto kLimit = 1s;

struct Reading {
  WaylandPtr<wl_seat, wl_seat_destroy> seat;
  WaylandPtr<wl_keyboard, wl_keyboard_destroy> keyboard;
  std::optional<std::string> keymap;
};

// libwayland aborts on an event whose handler is null, so the events of no interest get empty
// handlers.
void noEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void noLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void noKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void noModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void noRepeat(void*, wl_keyboard*, int32_t, int32_t) {}

void keymapArrived(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  // The descriptor is ours to close, so it is taken before the format and size checks can return.
  const Fd owned(fd);
  auto& reading = *static_cast<Reading*>(data);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) return;
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, owned.get(), 0);
  if (mapped == MAP_FAILED) return;
  // The bytes are copied because the mapping ends with this call; size is taken whole, with a
  // terminating zero if the sender counts one.
  reading.keymap.emplace(static_cast<const char*>(mapped), size);
  munmap(mapped, size);
}

const wl_keyboard_listener kKeyboardListener = {keymapArrived, noEnter,     noLeave,
                                                noKey,         noModifiers, noRepeat};

void capabilities(void* data, wl_seat* seat, uint32_t caps) {
  auto& reading = *static_cast<Reading*>(data);
  // Capabilities can be told again: without the keyboard bit the reading waits for a later event,
  // and once there is a keyboard a repeat must not make a second one.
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

}  // namespace

std::optional<std::set<std::uint32_t>> WaylandSeatKeymap::typableKeysyms() {
  const auto text = keymapText();
  if (!text) return std::nullopt;
  return keymapKeysyms(*text);
}

// False only when a seat was seen but no keymap came in time. With no connection, no answer or no
// seat, seatSeen stays false and the result is true, as there is no keyboard to wait for.
bool WaylandSeatKeymap::awaitKeyboard() {
  bool seatSeen = false;
  return readKeymap(seatSeen).has_value() || !seatSeen;
}

std::optional<std::string> WaylandSeatKeymap::keymapText() {
  bool seatSeen = false;
  return readKeymap(seatSeen);
}

std::optional<std::string> WaylandSeatKeymap::readKeymap(bool& seatSeen) {
  const WaylandDisplayPtr display(wl_display_connect(nullptr));
  if (!display) return std::nullopt;
  const auto deadline = Clock::now() + kLimit;
  // Declared after display so that its proxies are destroyed before the connection they belong to.
  Reading reading;
  {
    const WaylandRegistryPtr registry(wl_display_get_registry(display.get()));
    if (!registry) return std::nullopt;
    wl_registry_add_listener(registry.get(), &kRegistryListener, &reading);
    // The globals; then the seat's capabilities and the keyboard's keymap, as they come: a
    // seat without a keyboard may get one in a moment (a remote-desktop session's, made at
    // its first key).
    if (!roundtrip(display.get(), deadline) || !reading.seat) return std::nullopt;
    seatSeen = true;
    dispatchUntil(display.get(), deadline, [&] { return reading.keymap.has_value(); });
  }
  return reading.keymap;
}

}  // namespace tolvin
