#pragma once

#include <optional>
#include <string>

namespace tolvin {

// What `tolvin --headless` says on standard error about what keeps its agent from working: that
// it is not paired, that its display does not open. Each once, until it has been otherwise in
// between (a token stored and then refused is said again). Not thread-safe: one thread.
class HeadlessNotices {
 public:
  static constexpr const char* kNotPaired =
      "tolvin: not paired: run `tolvin pair --server URL` with the device token on standard "
      "input\n";

  // The agent's state changed to `state` (agent_state): the line to say, if any.
  std::optional<std::string> stateChanged(const std::string& state);
  // The X display `display` (DISPLAY's value, empty when unset) was tried: the line to say.
  std::optional<std::string> displayTried(bool opens, const std::string& display);

 private:
  bool saidNotPaired_ = false;
  bool saidNoDisplay_ = false;
};

}  // namespace tolvin
