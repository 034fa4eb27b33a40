#pragma once

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/linux/gobject_ptr.h"

namespace tolvin {

// How long reaching the session bus may take; a service on it is given the same per call.
inline constexpr std::chrono::milliseconds kSessionBusLimit{25'000};

// Where GLib reaches the session bus: DBUS_SESSION_BUS_ADDRESS, else the socket "bus" in the
// user's runtime folder. None when neither is there, where GLib would start a bus through the X
// display (dbus-launch --autolaunch) and may wait on it for ever: nothing here lets it.
std::optional<std::string> sessionBusAddress();

// The process's shared session bus connection, the one GIO and libsecret use too.
struct SessionBus {
  GObjectPtr<GDBusConnection> connection;  // none when there is no bus or it did not answer
  std::string failure;                     // then why: "there is no session bus (...)"
};

// Connects, or takes the connection already open, giving up after `limit`: a socket that takes
// the connection and never answers costs that long, not for ever. (The bus's first answer, its
// reply to Hello, is bounded by D-Bus's own 25 s.) Never starts a bus. Any thread.
SessionBus sessionBus(std::chrono::milliseconds limit = kSessionBusLimit);

}  // namespace tolvin
