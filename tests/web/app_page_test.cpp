#include "web/app_page.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(AppPageTest, CameraAndMicrophoneAreGrantedToAppPagesOnly) {
  struct Case {
    bool cameraOrMicrophone;
    std::optional<std::string> page;
    MediaDecision decision;
  };
  const Case cases[] = {
      {true, "https://tolvin.example/call", MediaDecision::grant},
      {true, "https://TOLVIN.example/call", MediaDecision::grant},
      {true, "https://other.example/", MediaDecision::ask},
      {true, "https://tolvin.example.evil.test/", MediaDecision::ask},
      {true, "http://tolvin.example/call", MediaDecision::ask},  // plain http is someone else's
      {true, "https://tolvin.example:8443/call", MediaDecision::ask},
      {true, std::nullopt, MediaDecision::ask},
      {false, "https://tolvin.example/", MediaDecision::ask},  // the screen is always asked
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mediaDecision(c.cameraOrMicrophone, "https://tolvin.example", c.page), c.decision)
        << c.page.value_or("(none)");
  }
}

}  // namespace
}  // namespace tolvin
