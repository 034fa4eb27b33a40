#include "agent/device_agent.h"
#include "core/error.h"
#include "core/prefs.h"

namespace tolvin {

ResultMap DeviceAgent::run(const std::string& action, const ArgMap& args) {
  (void)args;
  // The flag may have been set between the loop's check and now.
  if (ctx_.prefs.boolFor("paused")) throw tolvinError(3, "Paused by the user.");
  throw tolvinError(5, "Unknown action " + action);
}

}  // namespace tolvin
