#include "web/app_page.h"

#include <algorithm>

namespace tolvin {

bool isAppPageHost(const std::optional<std::string>& host,
                   const std::optional<std::string>& baseHost) {
  if (!host || !baseHost) return !host && !baseHost;
  // Host names are compared as hosts are: without regard to ASCII letter case.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return std::ranges::equal(*host, *baseHost, [&](char a, char b) { return lower(a) == lower(b); });
}

MediaDecision mediaDecision(bool cameraOrMicrophoneOnly, const std::optional<std::string>& host,
                            const std::optional<std::string>& baseHost) {
  return cameraOrMicrophoneOnly && isAppPageHost(host, baseHost) ? MediaDecision::grant
                                                                 : MediaDecision::ask;
}

}  // namespace tolvin
