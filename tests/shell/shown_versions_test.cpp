#include "shell/shown_versions.h"

#include <gtest/gtest.h>

#include "build_config.h"

namespace tolvin {
namespace {

TEST(ShownVersionsTest, AllNameTheRunningBundlesVersionEachWithItsOwnFallback) {
  EXPECT_EQ(shownVersions("2.4.1"), (ShownVersions{"2.4.1", "2.4.1", "2.4.1"}));
  // The build's own version is never taken for the bundle's.
  EXPECT_EQ(shownVersions(std::string("9.9.9")).about, "9.9.9");
  EXPECT_EQ(shownVersions(std::nullopt), (ShownVersions{TOLVIN_VERSION, "1.0", "0"}));
}

}  // namespace
}  // namespace tolvin
