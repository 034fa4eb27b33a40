#include "web/url.h"

namespace tolvin {

namespace {

bool isSchemeStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeChar(char c) {
  return isSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> urlScheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isSchemeStart(url[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    if (!isSchemeChar(url[i])) return std::nullopt;
  }
  return std::string(url.substr(0, colon));
}

namespace {

// The host and the port text ("" when none is written) of a URL with an authority.
struct Authority {
  std::string_view host;
  std::string_view port;
  bool portReadable = true;  // false for text after the host that is no ":port"
};

std::optional<Authority> urlAuthority(std::string_view url, std::size_t schemeSize) {
  std::string_view rest = url.substr(schemeSize + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The host follows the last "@": whatever comes before it is user information.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  Authority parts;
  std::string_view afterHost;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = authority.substr(1, close - 1);
    afterHost = authority.substr(close + 1);
  } else {
    const std::size_t colon = authority.find(':');
    parts.host = authority.substr(0, colon);
    afterHost = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (parts.host.empty()) return std::nullopt;
  if (!afterHost.empty()) {
    parts.portReadable = afterHost.front() == ':';
    parts.port = afterHost.substr(1);
  }
  return parts;
}

std::optional<int> defaultPort(std::string_view lowerScheme) {
  if (lowerScheme == "http") return 80;
  if (lowerScheme == "https") return 443;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> urlHost(std::string_view url) {
  const auto scheme = urlScheme(url);
  if (!scheme) return std::nullopt;
  const auto authority = urlAuthority(url, scheme->size());
  if (!authority) return std::nullopt;
  return std::string(authority->host);
}

std::optional<UrlOrigin> urlOrigin(std::string_view url) {
  const auto scheme = urlScheme(url);
  if (!scheme) return std::nullopt;
  const auto authority = urlAuthority(url, scheme->size());
  if (!authority || !authority->portReadable) return std::nullopt;
  UrlOrigin origin{asciiLower(*scheme), asciiLower(authority->host), std::nullopt};
  if (authority->port.empty()) {
    origin.port = defaultPort(origin.scheme);
    return origin;
  }
  if (authority->port.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : authority->port) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  origin.port = port;
  return origin;
}

}  // namespace tolvin
