#include "web/page_load.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(OfflinePageRule, CancelledLoadsAndTheEnginesOwnStopsShowNothing) {
  const std::tuple<std::string, int, bool> cases[] = {
      {"WebKitNetworkError", 302, false},  // cancelled by a newer navigation
      {"g-io-error-quark", 19, false},     // cancelled
      {"WebKitPolicyError", 102, false},   // became a download
      {"WebKitPolicyError", 100, false},   // a type the view cannot show
      {"WebKitPluginError", 204, false},   {"WebKitNetworkError", 399, true},  // transport failure
      {"WebKitNetworkError", 301, true},                                       // failed
      {"g-resolver-error-quark", 0, true}, {"g-io-error-quark", 39, true},     // connection refused
      {"g-tls-error-quark", 3, true},
  };
  for (const auto& [domain, code, shows] : cases) {
    EXPECT_EQ(showsOfflinePage(domain, code), shows) << domain << " " << code;
  }
}

TEST(StepsAfterFinish, RunInOrderForAppPagesForeignPagesAndOthers) {
  using S = FinishStep;
  constexpr const char* kBase = "http://127.0.0.1:8080";
  struct Case {
    FinishedPage page;
    std::vector<S> steps;
  };
  const std::vector<Case> cases = {
      {{"http://127.0.0.1:8080/", true, true, true},
       {S::kScheduleSnapshot, S::kRememberAppPage, S::kAnnounceUpdate, S::kRunTestScript,
        S::kProbeSession}},
      // Another port of the host: an app page for the back link, but nobody's session.
      {{"http://127.0.0.1:9999/settings", false, true, true},
       {S::kRememberAppPage, S::kAnnounceUpdate, S::kRunTestScript}},
      {{"https://127.0.0.1:8080/"}, {S::kRememberAppPage}},
      {{"https://elsewhere.test/", true, true, true}, {S::kScheduleSnapshot, S::kAddBackLink}},
      {{"HTTP://elsewhere.test/"}, {S::kAddBackLink}},
      {{"about:blank", true, true, true}, {S::kScheduleSnapshot}},
      {{"data:text/html,x"}, {}},
      {{std::nullopt, true}, {S::kScheduleSnapshot}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stepsAfterFinish(kBase, c.page), c.steps) << c.page.url.value_or("(none)");
  }
}

TEST(ScriptAnswers, SessionReportAndPairingToken) {
  using Report = std::optional<std::optional<std::string>>;
  struct Case {
    ScriptAnswer answer;
    Report report;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {{.failed = true}, std::nullopt, std::nullopt},
      {{.text = "42"}, Report(std::optional<std::string>("42")), "42"},
      // null, a number, an object: no user, no token.
      {{}, Report(std::optional<std::string>()), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sessionReport(c.answer), c.report);
    EXPECT_EQ(pairingToken(c.answer), c.token);
  }
}

}  // namespace
}  // namespace tolvin
