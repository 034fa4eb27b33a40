#pragma once

#include <string>

#include "core/args.h"
#include "core/command_outcome.h"

namespace tolvin {

// The short human text of what a command did, from its action, its arguments (as the
// dispatcher reads them), its result map (empty when it failed) and its outcome: "Clicked at
// 640, 360", "Typed 42 characters", "Pressed Ctrl+L". Only what the agent itself decided is
// shown: the kind of action, coordinates, counts, durations, the names of keys that type no
// character and of combinations with Ctrl, Alt or Super, the name of an app on this computer.
// What was typed, character keys, names that are no key or action, and any other text the
// service sent never appear. Paths are shown under "~" of `home`.
std::string describeCommand(const std::string& action, const ArgMap& args, const ResultMap& result,
                            const CommandOutcome& outcome, const std::string& home);

// The action's name as the history keeps it: one the agent knows, else "unknown" (the service
// may send any text as an action).
std::string historyActionName(const std::string& action);

// A coding task whose tool ended on its own: "Finished a coding task with Claude Code in ~/app".
std::string describeCodingTaskEnd(const std::string& tool, const std::string& folder,
                                  const std::string& home);

}  // namespace tolvin
