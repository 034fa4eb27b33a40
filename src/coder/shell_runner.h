#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

struct RunResult {
  std::string out;  // standard output, invalid UTF-8 replaced
  int code = -1;    // exit status or signal number; -1: not launched or still running
};

// Runs a short-lived program (no shell) with GIT_TERMINAL_PROMPT=0, standard input from
// /dev/null and standard error discarded. Past `timeout` it is terminated; its output is
// collected for at most 2 s more.
RunResult sh(const std::string& path, const std::vector<std::string>& args,
             std::chrono::milliseconds timeout);

// git with "-C folder" before `args`, through sh.
RunResult git(const std::string& folder, std::vector<std::string> args,
              std::chrono::milliseconds timeout);

// The search path: what the login shell printed between the first two "__TL__" markers,
// then the fixed folders under `home` and of the system. Empty entries are dropped.
std::string searchPathFrom(const std::string& shellOutput, const std::string& home);

// The argument that makes a login shell print its PATH between markers.
inline constexpr const char* kPathProbe = "printf '__TL__%s__TL__' \"$PATH\"";

// The first executable file called `name` in a folder of `searchPath`.
std::optional<std::string> which(const std::string& name, const std::string& searchPath);

}  // namespace tolvin
