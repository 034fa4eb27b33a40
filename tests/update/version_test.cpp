#include "update/version.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(VersionTest, ComparesNumbersByValue) {
  struct Case {
    const char* offered;
    const char* current;
    int order;  // offered compared with current
  };
  const Case cases[] = {
      {"1.10", "1.9", 1},
      {"1.9", "1.10", -1},
      {"1.2", "1.2", 0},
      {"1.2.0", "1.2", 1},  // the longer text is later
      {"1.2", "1.2.0", -1},
      {"1.2", "1.10", -1},
      {"10", "2", 1},
      {"1", "0", 1},
      {"0.0.1", "0", 1},
      {"0", "0", 0},
      {"0", "", 1},
      {"", "", 0},
      {"1.01", "1.1", 0},   // leading zeros carry no value
      {"1.0b", "1.0a", 1},  // letters by character code
      {"1.0a", "1.0", 1},
      {"1.0A", "1.0a", -1},
      {"1.a", "1.1", 1},  // 'a' after '1'
      {"v2", "v10", -1},
      {"1.99999999999999999999999", "1.99999999999999999999998", 1},  // beyond 64 bits
      {"1.100000000000000000000000", "1.99999999999999999999999", 1},
  };
  for (const Case& c : cases) {
    const auto order = compareVersions(c.offered, c.current);
    EXPECT_EQ(order == std::strong_ordering::greater, c.order > 0) << c.offered << " " << c.current;
    EXPECT_EQ(order == std::strong_ordering::less, c.order < 0) << c.offered << " " << c.current;
    EXPECT_EQ(isNewerVersion(c.offered, c.current), c.order > 0) << c.offered << " " << c.current;
  }
}

TEST(VersionTest, AnyVersionStartingWithADigitOtherThanZeroIsNewerThanNoVersion) {
  for (const char* offered : {"1", "0.1", "2.0", "9.9.9", "1a"})
    EXPECT_TRUE(isNewerVersion(offered, "0")) << offered;
  for (const char* offered : {"0", "", "00"}) EXPECT_FALSE(isNewerVersion(offered, "0")) << offered;
}

}  // namespace
}  // namespace tolvin
