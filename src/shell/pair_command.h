#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tolvin {

class DeviceAgent;

// The origin a person typed, as the agent stores it: http(s) with a host, no query, fragment
// or white space, and no leading or trailing "/". None when it is not usable.
std::optional<std::string> normalizeServer(const std::string& text);
// A device token read from standard input, without surrounding white space. None when it is
// empty or holds characters that cannot travel in a header.
std::optional<std::string> normalizeToken(const std::string& text);

// `tolvin pair --server URL`, token on standard input. Returns the exit status.
int pairCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& err,
                DeviceAgent& agent);

}  // namespace tolvin
