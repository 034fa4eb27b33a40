#pragma once

// How a test starts a program as a person runs it: file and folder permissions hold it back
// even where the tests run as root (which is let past them unless it gives that power up).
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/subprocess.h"

namespace tolvin::testing {

// A command the program runs under, its path and arguments following (none when not root).
inline std::vector<std::string> asAPerson() {
  if (::geteuid() != 0) return {};
  return {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
}

// `options` with their program run under asAPerson().
inline SpawnOptions runAsAPerson(SpawnOptions options) {
  std::vector<std::string> command = asAPerson();
  if (command.empty()) return options;
  command.push_back(std::move(options.executable));
  command.insert(command.end(), options.args.begin(), options.args.end());
  options.executable = command.front();
  options.args.assign(command.begin() + 1, command.end());
  return options;
}

}  // namespace tolvin::testing
