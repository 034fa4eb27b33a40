/*
 * Decides what becomes of navigations, responses and new-window requests from plain values,
 * without touching the web engine. The decisions rest on the URL's scheme, lower-cased first, and
 * for new windows also on its host. Callers carry out the returned verdict.
 */
#include "web/navigation_policy.h"

#include <array>

#include "web/url.h"

namespace tolvin {

namespace {

// Schemes whose navigations stay in the window.
constexpr std::array<std::string_view, 5> kInternalSchemes = {"http", "https", "about", "blob",
                                                              "data"};

bool isInternal(const std::string& lowerScheme) {
  for (const auto scheme : kInternalSchemes) {
    if (lowerScheme == scheme) return true;
  }
  return false;
}

}  // namespace

bool isTolvin(std::string_view base, const std::optional<std::string>& url) {
  const auto baseHost = urlHost(base);
  const auto host = url ? urlHost(*url) : std::nullopt;
  // With one host missing the answer is false; with both missing it is true.
  if (!baseHost || !host) return !baseHost && !host;
  return asciiLower(*baseHost) == asciiLower(*host);
}

bool isAppOrigin(std::string_view base, const std::optional<std::string>& url) {
  if (!url) return false;
  const auto baseOrigin = urlOrigin(base);
  // A base without an origin matches nothing, so two missing origins do not count as equal.
  return baseOrigin && baseOrigin == urlOrigin(*url);
}

// The order matters: a download wins over the scheme check, and a URL without a scheme is allowed
// before Ctrl is looked at. Ctrl-clicking an https link cancels here and opens outside.
NavigationVerdict decideNavigation(const NavigationAction& action) {
  if (action.shouldDownload) return {PolicyDecision::kDownload, false};
  const auto scheme = action.url ? urlScheme(*action.url) : std::nullopt;
  if (!scheme) return {PolicyDecision::kAllow, false};
  if (!isInternal(asciiLower(*scheme))) return {PolicyDecision::kCancel, true};
  if (action.linkActivated && action.ctrlHeld) return {PolicyDecision::kCancel, true};
  return {PolicyDecision::kAllow, false};
}

PolicyDecision decideResponse(const ResponseFacts& response) {
  // "Attachment; filename=a.pdf" downloads even when the window could show a PDF.
  if (response.isHttp && asciiLower(response.contentDisposition).starts_with("attachment")) {
    return PolicyDecision::kDownload;
  }
  return response.canShowMimeType ? PolicyDecision::kAllow : PolicyDecision::kDownload;
}

NewWindowVerdict decideNewWindow(std::string_view base, const std::optional<std::string>& url) {
  const auto scheme = url ? urlScheme(*url) : std::nullopt;
  // Only web pages: a new window for mailto:, javascript: or file: does nothing.
  if (!scheme || (asciiLower(*scheme) != "http" && asciiLower(*scheme) != "https")) {
    return NewWindowVerdict::kNothing;
  }
  return isTolvin(base, url) ? NewWindowVerdict::kLoadInWindow
                             : NewWindowVerdict::kOpenInDefaultHandler;
}

}  // namespace tolvin
