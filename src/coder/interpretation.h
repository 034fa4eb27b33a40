#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/args.h"

namespace tolvin {

// What one output line of a coding tool contributes to its job.
struct Interpreted {
  std::vector<std::string> lines;  // new activity lines, in order
  bool setsResult = false;
  std::string result;
  bool setsCost = false;  // Claude Code's "result" event sets or clears the cost
  std::optional<double> cost;
};

// Reads one complete JSON line of Claude Code ("claude") or Codex (anything else).
Interpreted interpretLine(std::string_view tool, std::string_view folder, std::string_view line);

// The activity line of one Claude Code tool use.
std::string describe(const std::string& name, const Json& input, std::string_view folder);

// `path` relative to the job folder (also through "/private"), else unchanged.
std::string folderRelative(std::string_view path, std::string_view folder);

}  // namespace tolvin
