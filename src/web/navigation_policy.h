#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// Whether `url` is a page of the app: its host is the host of `base`. Scheme, port and path
// are not compared; two absent hosts count as equal. Host names are compared without regard
// to ASCII letter case, as hosts are (the engine reports them in lower case).
bool isTolvin(std::string_view base, const std::optional<std::string>& url);

// Whether `url` is of exactly `base`'s origin: scheme, host and port. Everything that trusts a
// page (its session, pairing, the bridge, camera and microphone) asks this, not `isTolvin`: a
// page on another port of the same host, or on plain http beside an https service, is someone
// else's.
bool isAppOrigin(std::string_view base, const std::optional<std::string>& url);

enum class PolicyDecision { kAllow, kCancel, kDownload };

// A navigation about to happen in the window.
struct NavigationAction {
  std::optional<std::string> url;
  bool shouldDownload = false;  // the engine was asked to download (a link's download attribute)
  bool linkActivated = false;   // a click on a link
  bool ctrlHeld = false;        // Ctrl was held: the person asked for the default browser
};

struct NavigationVerdict {
  PolicyDecision decision = PolicyDecision::kAllow;
  bool openInDefaultHandler = false;  // hand the URL to the desktop's default handler
  bool operator==(const NavigationVerdict&) const = default;
};

// Pages of any host load in the window; other schemes (mailto:, tel:, ...) and Ctrl-clicked
// links go to the default handler.
NavigationVerdict decideNavigation(const NavigationAction& action);

// A response about to be shown in the window.
struct ResponseFacts {
  bool isHttp = false;
  std::string contentDisposition;  // empty when absent
  bool canShowMimeType = false;
};

// Attachments and types the window cannot show become downloads.
PolicyDecision decideResponse(const ResponseFacts& response);

// What becomes of a request for a new window: no second window is ever made.
enum class NewWindowVerdict { kNothing, kLoadInWindow, kOpenInDefaultHandler };
NewWindowVerdict decideNewWindow(std::string_view base, const std::optional<std::string>& url);

}  // namespace tolvin
