#include "web/app_page.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using Host = std::optional<std::string>;

TEST(AppPageTest, HostsAreComparedWithoutRegardToLetterCase) {
  struct Case {
    Host host, base;
    bool app;
  };
  const Case cases[] = {
      {"tolvin.example", "tolvin.example", true},
      {std::nullopt, std::nullopt, true},
      {"tolvin.example", std::nullopt, false},
      {std::nullopt, "tolvin.example", false},
      {"Tolvin.example", "tolvin.example", true},
      {"tolvin.example", "TOLVIN.EXAMPLE", true},
      {"evil.tolvin.example", "tolvin.example", false},
      {"tolvin.example.evil", "tolvin.example", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAppPageHost(c.host, c.base), c.app)
        << c.host.value_or("(none)") << " vs " << c.base.value_or("(none)");
  }
}

TEST(AppPageTest, CameraAndMicrophoneAreGrantedToAppPagesOnly) {
  struct Case {
    bool cameraOrMicrophone;
    Host host;
    MediaDecision decision;
  };
  const Case cases[] = {
      {true, "tolvin.example", MediaDecision::grant},
      {true, "other.example", MediaDecision::ask},
      {true, std::nullopt, MediaDecision::ask},
      {false, "tolvin.example", MediaDecision::ask},  // the screen is always put to the person
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mediaDecision(c.cameraOrMicrophone, c.host, "tolvin.example"), c.decision)
        << c.host.value_or("(none)");
  }
}

}  // namespace
}  // namespace tolvin
