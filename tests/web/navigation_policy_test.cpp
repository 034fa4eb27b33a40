/*
 * Table tests for the rules on web addresses: what counts as an app page, what the window may
 * load, what is downloaded and what goes to the default handler. Each test walks an array of
 * inputs with expected results and passes each row to one function, so a new rule usually means a
 * new row. The host and origin tests compare a page against a base address, while the action and
 * response tests pass in the facts of one event. The last test checks the URL splitting functions
 * directly. No test here needs a web view or a network.
 */
#include "web/navigation_policy.h"

#include <gtest/gtest.h>

#include "web/url.h"

namespace tolvin {
namespace {

// It is https with no port written, so as an origin its port is the implied 443. The rows with
// ":443", ":8443" and plain http below depend on that.
constexpr const char* kBase = "https://app.tolvin.example";

TEST(IsTolvin, ComparesHostsOnly) {
  struct Case {
    std::string base;
    std::optional<std::string> url;
    bool app;
  };
  // Both sides are reduced to a host or to no host, and then compared. Two addresses without a
  // host match, as do "about:blank" and a missing address, while a missing address never matches a
  // base that has a host. IPv6 hosts match without regard to the port, so "[::1]:8080" and "[::1]"
  // are the same here.
  const Case cases[] = {
      {kBase, "https://app.tolvin.example/settings?x=1#y", true},
      {kBase, "http://app.tolvin.example:8443/", true},  // scheme and port are not compared
      {kBase, "https://APP.Tolvin.example/", true},      // hosts are case-insensitive
      {kBase, "https://tolvin.example/", false},
      {kBase, "https://app.tolvin.example.evil.test/", false},
      // A host that merely ends with the app's host is another host.
      {kBase, "https://evil.app.tolvin.example/", false},
      {kBase, "https://xapp.tolvin.example/", false},
      {kBase, "https://app.tolvin.example@evil.test/", false},  // user information is no host
      {kBase, "https://evil.test/?u=https://app.tolvin.example/", false},
      {kBase, "https://evil.test/#@app.tolvin.example", false},
      {kBase, "https://evil.test#@app.tolvin.example", false},  // the host ends at "#" too
      {kBase, "https://evil.test?@app.tolvin.example", false},
      {kBase, "about:blank", false},
      {kBase, "mailto:me@app.tolvin.example", false},
      {kBase, std::nullopt, false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:9090/x", true},
      {"http://127.0.0.1:8080", "http://localhost:8080/", false},
      {"http://[::1]:8080/", "http://[::1]/", true},
      {"about:blank", "data:text/html,x", true},  // neither has a host
      {"about:blank", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Rows have no names, so a failure prints both inputs. value_or gives a missing address some
    // text to print.
    EXPECT_EQ(isTolvin(c.base, c.url), c.app) << c.base << " " << c.url.value_or("(none)");
  }
}

// What the app trusts: exactly the service's origin. A page on another port or scheme of the
// same host loads in the window (IsTolvin) but is someone else's.
TEST(IsAppOrigin, ComparesSchemeHostAndPort) {
  struct Case {
    std::string base;
    std::optional<std::string> url;
    bool own;
  };
  const Case cases[] = {
      {kBase, "https://app.tolvin.example/settings?x=1#y", true},
      {kBase, "https://app.tolvin.example:443/", true},  // the default port written out
      {kBase, "HTTPS://APP.Tolvin.example/", true},
      {kBase, "http://app.tolvin.example/", false},  // plain http beside an https service
      {kBase, "https://app.tolvin.example:8443/", false},
      {kBase, "https://evil.test/#@app.tolvin.example", false},
      {kBase, "https://app.tolvin.example@evil.test/", false},
      {kBase, "https://app.tolvin.example:x/", false},
      {kBase, std::nullopt, false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/x", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:9090/x", false},
      {"http://127.0.0.1:80", "http://127.0.0.1/", true},
      {"http://[::1]:8080/", "http://[::1]:8080/p", true},
      {"http://[::1]:8080/", "http://[::1]/", false},
      {"http://[::1]:8080/", "http://[::1]x8080/", false},
      {"about:blank", "about:blank", false},  // no host: nobody's origin
      {"https://app.tolvin.example:99999", "https://app.tolvin.example:99999/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAppOrigin(c.base, c.url), c.own) << c.base << " " << c.url.value_or("(none)");
  }
}

TEST(NavigationPolicy, DecidesEachAction) {
  using D = PolicyDecision;
  struct Case {
    NavigationAction action;
    NavigationVerdict verdict;
  };
  // The rows fix the precedence. A download wins over the scheme, so a mailto address marked for
  // download is not handed out. A missing address or one without a scheme is allowed. Schemes are
  // matched without regard to case, and "TEL:" is cancelled without naming a link click. The
  // verdict's second member is true in exactly the cancelled rows.
  const Case cases[] = {
      {{.url = "https://x.test/a.pdf", .shouldDownload = true}, {D::kDownload, false}},
      {{.url = "mailto:a@b.test", .shouldDownload = true}, {D::kDownload, false}},
      {{.url = std::nullopt}, {D::kAllow, false}},
      {{.url = "no-scheme/path"}, {D::kAllow, false}},
      {{.url = "mailto:a@b.test", .linkActivated = true}, {D::kCancel, true}},
      {{.url = "TEL:+123"}, {D::kCancel, true}},
      {{.url = "file:///etc/passwd"}, {D::kCancel, true}},
      {{.url = "HTTPS://other.test/", .linkActivated = true}, {D::kAllow, false}},
      {{.url = "https://other.test/", .linkActivated = true}, {D::kAllow, false}},
      {{.url = "about:blank"}, {D::kAllow, false}},
      {{.url = "blob:https://app/1"}, {D::kAllow, false}},
      {{.url = "data:text/html,x"}, {D::kAllow, false}},
      // Ctrl-click: the default browser, even for an app page.
      {{.url = "https://app.tolvin.example/", .linkActivated = true, .ctrlHeld = true},
       {D::kCancel, true}},
      // Ctrl held on a form submission or a script navigation stays in the window.
      {{.url = "https://app.tolvin.example/", .linkActivated = false, .ctrlHeld = true},
       {D::kAllow, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decideNavigation(c.action), c.verdict) << c.action.url.value_or("(none)");
  }
}

TEST(ResponsePolicy, AttachmentsAndUnshowableTypesDownload) {
  using D = PolicyDecision;
  // The rows below fill ResponseFacts by position, and its first and last members are both flags.
  // Swapping them would still compile: the first says whether the response is HTTP, the last
  // whether its type can be shown.
  struct Case {
    ResponseFacts response;
    D decision;
  };
  // For HTTP, an attachment downloads even when its type can be shown, and the word is matched in
  // any case, with or without parameters. An empty disposition leaves the choice to the type.
  const Case cases[] = {
      {{true, "attachment; filename=report.pdf", true}, D::kDownload},
      {{true, "ATTACHMENT", true}, D::kDownload},
      {{true, "inline; filename=report.pdf", true}, D::kAllow},
      {{true, "", true}, D::kAllow},
      {{true, "", false}, D::kDownload},
      // Not HTTP (a data: URL): only the type counts.
      {{false, "attachment", true}, D::kAllow},
      {{false, "", false}, D::kDownload},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decideResponse(c.response), c.decision) << c.response.contentDisposition;
  }
}

TEST(NewWindowPolicy, AppPagesStayForeignPagesLeaveOthersDoNothing) {
  using V = NewWindowVerdict;
  const std::pair<std::optional<std::string>, V> cases[] = {
      {"https://app.tolvin.example/settings", V::kLoadInWindow},
      {"http://app.tolvin.example:81/", V::kLoadInWindow},
      {"https://elsewhere.test/", V::kOpenInDefaultHandler},
      {"https://evil.app.tolvin.example/", V::kOpenInDefaultHandler},
      {"https://xapp.tolvin.example/", V::kOpenInDefaultHandler},
      {"https://evil.test#@app.tolvin.example", V::kOpenInDefaultHandler},
      {"mailto:a@b.test", V::kNothing},
      {"javascript:alert(1)", V::kNothing},
      {"file:///etc/passwd", V::kNothing},
      {"about:blank", V::kNothing},
      {"relative/path", V::kNothing},
      {std::nullopt, V::kNothing},
  };
  for (const auto& [url, verdict] : cases) {
    EXPECT_EQ(decideNewWindow(kBase, url), verdict) << url.value_or("(none)");
  }
}

TEST(UrlParts, SchemeAndHost) {
  // urlScheme returns the text as written, so callers must compare it without regard to case;
  // urlOrigin below lowers it.
  EXPECT_EQ(urlScheme("HTTPS://x"), "HTTPS");
  // A scheme cannot start with a digit, and in the next row the slash comes before the colon, so
  // that colon ends no scheme.
  EXPECT_EQ(urlScheme("1http://x"), std::nullopt);
  EXPECT_EQ(urlScheme("/path:x"), std::nullopt);
  EXPECT_EQ(urlHost("http://u:p@h.test:8/p"), "h.test");
  EXPECT_EQ(urlHost("http://h.test?q"), "h.test");
  EXPECT_EQ(urlHost("https://evil.test#@app.tolvin.example"), "evil.test");
  EXPECT_EQ(urlHost("https://evil.test?@app.tolvin.example"), "evil.test");
  // An empty host is reported as no host, not as an empty string. The unclosed bracket two lines
  // down is treated the same way.
  EXPECT_EQ(urlHost("http:///p"), std::nullopt);
  EXPECT_EQ(urlHost("file:///p"), std::nullopt);
  EXPECT_EQ(urlHost("http://[::1"), std::nullopt);
  // Scheme and host are lowered, "U:P@" is dropped and "0080" is read as the number 80, so two
  // spellings of one origin compare equal.
  EXPECT_EQ(urlOrigin("HTTP://U:P@H.Test:0080/p"), (UrlOrigin{"http", "h.test", 80}));
  // No default port is known for ftp, so the port stays empty but the origin still exists. An
  // empty port after the colon, as in the next row, takes the default 80, while "-1" is no port at
  // all and voids the whole origin.
  EXPECT_EQ(urlOrigin("ftp://h.test/"), (UrlOrigin{"ftp", "h.test", std::nullopt}));
  EXPECT_EQ(urlOrigin("http://h.test:/"), (UrlOrigin{"http", "h.test", 80}));
  EXPECT_EQ(urlOrigin("http://h.test:-1/"), std::nullopt);
  EXPECT_EQ(urlOrigin("data:text/html,x"), std::nullopt);
}

}  // namespace
}  // namespace tolvin
