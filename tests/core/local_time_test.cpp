#include "core/local_time.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(LocalTimeTest, ShortStyles) {
  EXPECT_EQ(formatShortTime(15, 42, true, "AM", "PM"), "3:42 PM");
  EXPECT_EQ(formatShortTime(0, 5, true, "AM", "PM"), "12:05 AM");
  EXPECT_EQ(formatShortTime(12, 0, true, "AM", "PM"), "12:00 PM");
  EXPECT_EQ(formatShortTime(15, 42, false, "", ""), "15:42");
  EXPECT_EQ(formatShortTime(9, 5, false, "", ""), "09:05");
}

}  // namespace
}  // namespace tolvin
