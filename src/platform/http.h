#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvin {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as written; the application writes header names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{45'000};
};

struct HttpResponse {
  long status = 0;  // 0 for every transport failure, time-out or oversized answer
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// Blocking HTTP(S) requests. Each thread keeps one reused connection handle (keep-alive).
// A request never runs longer than its own time-out, the resource limit (90 s) or 100 s.
class Http {
 public:
  static constexpr std::chrono::milliseconds kResourceTimeout{90'000};
  static constexpr std::chrono::milliseconds kHardLimit{100'000};
  static constexpr std::size_t kMaxBody = 16u << 20;

  HttpResponse perform(const HttpRequest& request) const;
};

}  // namespace tolvin
