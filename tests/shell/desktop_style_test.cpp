/*
 * Checks how the desktop's colour scheme number becomes a style choice: 1 gives dark, 0 and 2 give
 * not dark, and the unknown values tried give no answer.
 */
#include "shell/desktop_style.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace tolvin {
namespace {

TEST(DesktopStyleTest, OnlyPreferDarkAsksForTheDarkStyleAndUnknownValuesChangeNothing) {
  struct Case {
    std::uint32_t colorScheme;
    std::optional<bool> dark;
  };
  const Case cases[] = {
      {0, false},  // no preference
      {1, true},  {2, false}, {3, std::nullopt}, {0xffffffff, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preferDarkStyle(c.colorScheme), c.dark) << c.colorScheme;
  }
}

}  // namespace
}  // namespace tolvin
