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
// A URL's origin as the web compares it: scheme and host in lower case, and the port, the
// scheme's default when none is written (80 for http, 443 for https; none for other schemes).
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::optional<int> port;
  bool operator==(const UrlOrigin&) const = default;
};
// None when the URL has no scheme, no host or a port that is not a number in 0-65535.
std::optional<UrlOrigin> urlOrigin(std::string_view url);
// ASCII lower case (schemes and host names are ASCII).
std::string asciiLower(std::string_view s);

}  // namespace tolvin
