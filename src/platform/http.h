#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvin {

// The longest a whole request may take, redirects included, unless it asks for less.
inline constexpr std::chrono::milliseconds kHttpResourceTimeout{90'000};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as written; the application writes header names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Idle time-out: the request fails when no byte moves either way for this long (connecting
  // included). A long poll that the service holds open counts as idle.
  std::chrono::milliseconds timeout{45'000};
  // Limit for the whole request, redirects included.
  std::chrono::milliseconds total = kHttpResourceTimeout;
  // Sent at most once: libcurl's silent resend on a kept-alive connection that died after
  // taking the request is refused (the first copy may have been acted on).
  bool atMostOnce = false;
  // Off: a redirect is the answer (for checking what a server answers).
  bool followRedirects = true;
};

struct HttpResponse {
  long status = 0;  // 0 for every failure: transport, time-out, refused redirect, oversized
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string failure;                         // why status is 0, in one line; empty otherwise
};

// Blocking HTTP(S) requests. Each thread keeps one reused connection handle (keep-alive).
// Redirects are followed only while they stay on the request's host (http to https included,
// never back), at most kMaxRedirects of them, so headers such as the token never reach
// another host or travel in the clear after https. A redirect refused, and an answer over
// kMaxBody, fail with one line on standard error.
class Http {
 public:
  static constexpr std::chrono::milliseconds kResourceTimeout = kHttpResourceTimeout;
  static constexpr std::chrono::milliseconds kHardLimit{100'000};
  static constexpr std::size_t kMaxBody = 16u << 20;
  static constexpr int kMaxRedirects = 5;

  HttpResponse perform(const HttpRequest& request) const;
};

// Why a redirect from `from` to `to` is not followed; none when it may be: it stays on the
// same host and port, or goes from http on port 80 to https on port 443 of the same host.
std::optional<std::string> redirectRefusal(const std::string& from, const std::string& to);

}  // namespace tolvin
