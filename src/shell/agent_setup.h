#pragma once

#include <memory>

#include "agent/banner.h"

namespace tolvin {

class DeviceAgent;
class Permissions;

// The process's agent on the real platform: settings, keyring, HTTP and the X11 desktop. The
// platform objects live for the rest of the process. The banner is the agent's: none by default.
std::shared_ptr<DeviceAgent> makeAgent(std::unique_ptr<Banner> banner = std::make_unique<Banner>());

// What the X11 desktop lets the agents do: the same checks the agent makes before each action.
Permissions& desktopPermissions();

}  // namespace tolvin
