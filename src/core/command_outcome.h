#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace tolvin {

// What the agent knows of a command it performed beyond the result record it posted: what the
// activity history keeps in place of the raw arguments and error message.
struct CommandOutcome {
  std::optional<Error> failure;  // the error it failed with; none when it succeeded
  // "open_app": the application brought forward or started, as this computer calls it.
  std::string openedApp;
};

}  // namespace tolvin
