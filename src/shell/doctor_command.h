#pragma once

#include <string>
#include <vector>

namespace tolvin {

inline constexpr const char* kDoctorUsage = "usage: tolvin doctor [--json]\n";

// `tolvin doctor [--json]`: looks at this computer, prints one line per check and returns the
// exit status (1 when something the agent needs is missing, 2 for bad arguments).
int doctorCommand(const std::vector<std::string>& args);

}  // namespace tolvin
