/*
 * Answers a page's capture request: both tests must pass for a grant, and failing either one leads
 * to a question.
 */
#include "web/app_page.h"

#include "web/navigation_policy.h"

namespace tolvin {

MediaDecision mediaDecision(bool cameraOrMicrophoneOnly, std::string_view base,
                            const std::optional<std::string>& pageUrl) {
  return cameraOrMicrophoneOnly && isAppOrigin(base, pageUrl) ? MediaDecision::grant
                                                              : MediaDecision::ask;
}

}  // namespace tolvin
