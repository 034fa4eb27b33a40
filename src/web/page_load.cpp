#include "web/page_load.h"

#include "web/navigation_policy.h"
#include "web/url.h"

namespace tolvin {

namespace {

// The engine's error domains and codes (WebKitGTK's, and GIO's for a cancelled operation).
constexpr std::string_view kNetworkDomain = "WebKitNetworkError";
constexpr int kNetworkCancelled = 302;
constexpr std::string_view kGioDomain = "g-io-error-quark";
constexpr int kGioCancelled = 19;
constexpr std::string_view kPolicyDomain = "WebKitPolicyError";
constexpr std::string_view kPluginDomain = "WebKitPluginError";

}  // namespace

bool showsOfflinePage(std::string_view domain, int code) {
  if (domain == kNetworkDomain && code == kNetworkCancelled) return false;
  if (domain == kGioDomain && code == kGioCancelled) return false;
  return domain != kPolicyDomain && domain != kPluginDomain;
}

std::vector<FinishStep> stepsAfterFinish(std::string_view base, const FinishedPage& page) {
  std::vector<FinishStep> steps;
  if (page.snapshotRequested) steps.push_back(FinishStep::kScheduleSnapshot);
  if (page.url && isTolvin(base, page.url)) {
    steps.push_back(FinishStep::kRememberAppPage);
    if (page.updateReady) steps.push_back(FinishStep::kAnnounceUpdate);
    if (page.testScriptGiven) steps.push_back(FinishStep::kRunTestScript);
    // Who is signed in is asked of the app's own origin only: a page on another port or scheme
    // of the same host could name any user, and pairing would follow it.
    if (isAppOrigin(base, page.url)) steps.push_back(FinishStep::kProbeSession);
    return steps;
  }
  const auto scheme = page.url ? urlScheme(*page.url) : std::nullopt;
  if (scheme && (asciiLower(*scheme) == "http" || asciiLower(*scheme) == "https")) {
    steps.push_back(FinishStep::kAddBackLink);
  }
  return steps;
}

std::optional<std::optional<std::string>> sessionReport(const ScriptAnswer& answer) {
  if (answer.failed) return std::nullopt;
  return std::optional<std::optional<std::string>>(answer.text);
}

std::optional<std::string> pairingToken(const ScriptAnswer& answer) {
  if (answer.failed) return std::nullopt;
  return answer.text;
}

}  // namespace tolvin
