#pragma once

#include <memory>

namespace tolvin {

class DeviceAgent;

// The process's agent on the real platform: settings, keyring, HTTP and the X11 desktop. The
// platform objects live for the rest of the process.
std::shared_ptr<DeviceAgent> makeAgent();

}  // namespace tolvin
