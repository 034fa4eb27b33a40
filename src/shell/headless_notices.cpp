/*
 * Gives each notice once per spell of trouble: a flag records that it was said and is cleared when
 * the trouble ends, so a later spell is told again. Nullopt means there is nothing to say.
 */
#include "shell/headless_notices.h"

#include "agent/device_agent.h"
#include "core/text.h"

namespace tolvin {

std::optional<std::string> HeadlessNotices::stateChanged(const std::string& state) {
  if (state == agent_state::kNotSetUp) {
    if (saidNotPaired_) return std::nullopt;
    saidNotPaired_ = true;
    return std::string(kNotPaired);
  }
  // Every other state but the first comes with a token: paired, until told otherwise.
  if (state != agent_state::kStarting) saidNotPaired_ = false;
  return std::nullopt;
}

// Fails, fails, opens, fails gives the notice, nothing, nothing, then the notice again.
std::optional<std::string> HeadlessNotices::displayTried(bool opens, const std::string& display) {
  if (opens) {
    saidNoDisplay_ = false;
    return std::nullopt;
  }
  if (saidNoDisplay_) return std::nullopt;
  saidNoDisplay_ = true;
  const std::string what =
      display.empty() ? "no X display (DISPLAY is not set)"
                      : "the X display " + oneLine(decodeUtf8Lossy(display), 80) + " does not open";
  return "tolvin: " + what +
         ", so screenshots and input fail; the agent keeps trying at each command\n";
}

}  // namespace tolvin
