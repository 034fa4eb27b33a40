#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// The scheme of an absolute URL as written ("HTTPS" stays "HTTPS"); none without one.
std::optional<std::string> urlScheme(std::string_view url);
// The host of a URL with an authority ("scheme://[user@]host[:port]/..."), without user,
// port or IPv6 brackets; none when the URL has no authority or an empty host.
std::optional<std::string> urlHost(std::string_view url);
// ASCII lower case (schemes and host names are ASCII).
std::string asciiLower(std::string_view s);

}  // namespace tolvin
