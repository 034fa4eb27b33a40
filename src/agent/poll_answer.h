#pragma once

#include <string>
#include <string_view>

#include "core/args.h"

namespace tolvin {

// What a 200 answer to the poll asks of the agent.
struct PollAnswer {
  enum class Kind {
    kUnreadable,  // not a JSON object: the service is treated as offline
    kTurnedOff,   // "enabled" is false: the agents are turned off in the service
    kNoCommand,   // nothing to do (no command, or one without a text "id" and "action")
    kCommand,     // a command to perform
  };
  Kind kind = Kind::kUnreadable;
  // For kCommand: the command's id and action, and its "args" (an empty object unless the
  // command has an object there).
  std::string id;
  std::string action;
  ArgMap args = Json::object();
};

// Reads the body of a 200 answer to the poll. Texts the service could not encode cleanly are
// read leniently, so that they do not cost the command its result.
PollAnswer readPollAnswer(std::string_view body);

}  // namespace tolvin
