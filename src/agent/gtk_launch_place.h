#pragma once

#include <chrono>

#include "platform/linux/workspace_systemd.h"

namespace tolvin {

class MainQueue;

// Launches on GTK's thread (the queue's) in the default display's launch context: on Wayland
// that context asks the compositor for the activation token a launched application may take the
// focus with, which only a client with a surface on that display can (xdg-activation). Waits for
// the launch there, bounded: a busy main thread fails the launch with an error rather than
// holding the agent for ever.
LaunchPlace gtkLaunchPlace(const MainQueue& queue,
                           std::chrono::milliseconds wait = std::chrono::seconds(10));

}  // namespace tolvin
