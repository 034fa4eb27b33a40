#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/error.h"
#include "core/prefs.h"

namespace tolvin {

ResultMap DeviceAgent::run(const std::string& action, const ArgMap& args) {
  // The flag may have been set between the loop's check and now; it comes before everything.
  if (ctx_.prefs.boolFor("paused")) throw tolvinError(3, "Paused by the user.");
  if (action == "code_check") return ctx_.coder.check();
  if (action == "code_start") return ctx_.coder.start(args);
  if (action == "code_status") return ctx_.coder.status(args);
  if (action == "code_stop") return ctx_.coder.stop(args);
  throw tolvinError(5, "Unknown action " + action);
}

}  // namespace tolvin
