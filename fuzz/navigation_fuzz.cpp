// Fuzz target: URLs as the web window judges them, and its navigation, new-window and response
// decisions. The first byte chooses the facts of the navigation and the response, the rest is
// the URL (or, for the response, its Content-Disposition). A URL in the form the engine reports
// (only the characters of RFC 3986, at most one "@" before the host) that is taken for a page of
// the app has the app's host also as GLib reads it (as libsoup, which loads it, does), so no
// page of another host passes for the app's. Raw text outside that form never comes from the
// engine: it reads more "@" and other characters by its own rules, as this code does. What is
// taken for the app's own origin has its scheme and port as GLib reads them as well.
#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "web/navigation_policy.h"
#include "web/url.h"

namespace {

constexpr const char* kBase = "https://tolvin.example/app";

// The host GLib reads in `url` (lower case, without IPv6 brackets), when it takes the URL.
std::optional<std::string> glibHost(const std::string& url, GUriFlags flags) {
  GUri* uri = g_uri_parse(url.c_str(), flags, nullptr);
  if (uri == nullptr) return std::nullopt;
  const char* host = g_uri_get_host(uri);
  std::optional<std::string> out;
  if (host != nullptr) out = tolvin::asciiLower(host);
  g_uri_unref(uri);
  return out;
}

// Whether `url` is written as the engine writes URLs it reports: RFC 3986 characters only, and
// no "@" in the authority beyond the one that ends the user information.
bool inReportedForm(const std::string& url) {
  for (const unsigned char c : url) {
    if (!g_ascii_isalnum(c) &&
        std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(char(c)) == std::string_view::npos) {
      return false;
    }
  }
  const std::size_t start = url.find("//");
  if (start == std::string::npos) return true;
  const std::size_t end = url.find_first_of("/?#", start + 2);
  const std::string authority =
      url.substr(start + 2, end == std::string::npos ? end : end - start - 2);
  return std::count(authority.begin(), authority.end(), '@') <= 1;
}

bool isWebScheme(const std::optional<std::string>& scheme) {
  if (!scheme) return false;
  const std::string lower = tolvin::asciiLower(*scheme);
  return lower == "http" || lower == "https";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvin;
  if (size == 0) return 0;
  const std::uint8_t facts = data[0];
  const std::string url(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto scheme = urlScheme(url);
  if (scheme) require(url.compare(0, scheme->size() + 1, *scheme + ":") == 0, "a scheme prefixes");
  const auto host = urlHost(url);
  if (host) require(!host->empty() && url.find(*host) != std::string::npos, "a host is in it");

  const bool app = isTolvin(kBase, url);
  if (app) {
    require(host && asciiLower(*host) == "tolvin.example", "the app's pages have its host");
    if (inReportedForm(url) && isWebScheme(scheme)) {
      for (const GUriFlags flags : {G_URI_FLAGS_NONE, G_URI_FLAGS_PARSE_RELAXED}) {
        const auto glib = glibHost(url, flags);
        require(!glib || *glib == "tolvin.example", "GLib reads the app's host too");
      }
    }
  }

  // The app's own origin: its host, https, and its port as GLib reads them too.
  if (isAppOrigin(kBase, url)) {
    require(app, "the app's origin is an app page");
    if (inReportedForm(url)) {
      GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
      if (uri != nullptr) {
        const int port = g_uri_get_port(uri);
        require(asciiLower(g_uri_get_scheme(uri)) == "https" && (port == -1 || port == 443),
                "GLib reads the app's scheme and port too");
        g_uri_unref(uri);
      }
    }
  }

  const NavigationAction action{url, bool(facts & 1), bool(facts & 2), bool(facts & 4)};
  const NavigationVerdict verdict = decideNavigation(action);
  if (action.shouldDownload) require(verdict.decision == PolicyDecision::kDownload, "downloads");
  require(!verdict.openInDefaultHandler || verdict.decision == PolicyDecision::kCancel,
          "what goes to the default handler does not load here");
  if (verdict.decision == PolicyDecision::kAllow && scheme) {
    const std::string lower = asciiLower(*scheme);
    require(lower == "http" || lower == "https" || lower == "about" || lower == "blob" ||
                lower == "data",
            "only web pages load in the window");
  }

  switch (decideNewWindow(kBase, url)) {
    case NewWindowVerdict::kLoadInWindow:
      require(app && isWebScheme(scheme), "only the app's web pages load in the window");
      break;
    case NewWindowVerdict::kOpenInDefaultHandler:
      require(!app && isWebScheme(scheme), "other web pages go to the browser");
      break;
    case NewWindowVerdict::kNothing:
      require(!isWebScheme(scheme), "a web page is never dropped");
      break;
  }

  const ResponseFacts response{bool(facts & 8), url, bool(facts & 16)};
  const PolicyDecision shown = decideResponse(response);
  require(shown != PolicyDecision::kCancel, "a response is shown or downloaded");
  if (!response.canShowMimeType) require(shown == PolicyDecision::kDownload, "unshowable");
  return 0;
}
