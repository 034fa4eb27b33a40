#pragma once

#include <wayland-client.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tolvin {

// Owns a Wayland proxy (or the display): `Destroy` is the protocol's destructor for it.
template <auto Destroy>
struct WaylandDestroyer {
  template <typename T>
  void operator()(T* proxy) const {
    Destroy(proxy);
  }
};
template <typename T, auto Destroy>
using WaylandPtr = std::unique_ptr<T, WaylandDestroyer<Destroy>>;

using WaylandDisplayPtr = WaylandPtr<wl_display, wl_display_disconnect>;
using WaylandRegistryPtr = WaylandPtr<wl_registry, wl_registry_destroy>;

// Handles the compositor's events on the display's default queue, sending what is queued and
// waiting for more, until `done()`; false at the deadline or when the connection fails. For a
// connection no other thread reads.
bool dispatchUntil(wl_display* display, std::chrono::steady_clock::time_point deadline,
                   const std::function<bool()>& done);

// wl_display_roundtrip, given up at the deadline: a compositor that does not answer never
// holds the caller.
bool roundtrip(wl_display* display, std::chrono::steady_clock::time_point deadline);

}  // namespace tolvin
