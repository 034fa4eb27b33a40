#include "web/app_page.h"

namespace tolvin {

bool isAppPageHost(const std::optional<std::string>& host,
                   const std::optional<std::string>& baseHost) {
  return host == baseHost;
}

MediaDecision mediaDecision(bool cameraOrMicrophoneOnly, const std::optional<std::string>& host,
                            const std::optional<std::string>& baseHost) {
  return cameraOrMicrophoneOnly && isAppPageHost(host, baseHost) ? MediaDecision::grant
                                                                 : MediaDecision::ask;
}

}  // namespace tolvin
