#pragma once

#include <string>

#include "core/args.h"

namespace tolvin {

// The short human text of what a command did, from its action, its arguments (as the
// dispatcher reads them) and its result map (empty when it failed): "Clicked at 640, 360",
// "Typed 42 characters", "Pressed Ctrl+L". Typed text never appears, only its length in
// characters. Paths are shown under "~" of `home`.
std::string describeCommand(const std::string& action, const ArgMap& args, const ResultMap& result,
                            const std::string& home);

// A coding task whose tool ended on its own: "Finished a coding task with Claude Code in ~/app".
std::string describeCodingTaskEnd(const std::string& tool, const std::string& folder,
                                  const std::string& home);

// A key combination as the desktop writes it: "ctrl+shift+t" → "Ctrl+Shift+T".
std::string desktopKeyName(const std::string& combination);

}  // namespace tolvin
