#include "shell/agent_setup.h"

#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/sleeper.h"
#include "platform/http.h"
#include "platform/linux/x11_desktop.h"

namespace tolvin {
namespace {

X11Desktop& desktop() {
  static X11Desktop desktop(RealSleeper::shared());
  return desktop;
}

}  // namespace

std::shared_ptr<DeviceAgent> makeAgent(std::unique_ptr<Banner> banner) {
  static const Http http;
  return std::make_shared<DeviceAgent>(
      AgentContext{Prefs::shared(), Keychain::shared(), RealSleeper::shared(), MainQueue::main(),
                   http, LocalCoder::shared(), desktop().display(), desktop().workspace(),
                   desktop().permissions()},
      std::move(banner));
}

Permissions& desktopPermissions() {
  return desktop().permissions();
}

}  // namespace tolvin
