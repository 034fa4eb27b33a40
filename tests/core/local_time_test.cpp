#include "core/local_time.h"

#include <gtest/gtest.h>
#include <locale.h>

namespace tolvin {
namespace {

TEST(LocalTimeTest, ShortStyles) {
  EXPECT_EQ(formatShortTime(15, 42, true, "AM", "PM"), "3:42 PM");
  EXPECT_EQ(formatShortTime(0, 5, true, "AM", "PM"), "12:05 AM");
  EXPECT_EQ(formatShortTime(12, 0, true, "AM", "PM"), "12:00 PM");
  EXPECT_EQ(formatShortTime(15, 42, true, "", ""), "3:42");
  EXPECT_EQ(formatShortTime(15, 42, false, "", ""), "15:42");
  EXPECT_EQ(formatShortTime(9, 5, false, "", ""), "09:05");
}

// The clock is the locale's time format's, whatever AM/PM strings it defines.
TEST(LocalTimeTest, TwelveOrTwentyFourHoursFromTheTimeFormat) {
  struct Case {
    const char* timeFormat;
    bool twelveHour;
  };
  const Case cases[] = {
      {"%r", true},              // en_US
      {"%I:%M:%S %p", true},     // en_US's T_FMT_AMPM
      {"%l:%M:%S %P %Z", true},  // en_GB's T_FMT_AMPM
      {"%-I.%M %p", true},       // a flag before the conversion
      {"%p %OI時%M分", true},    // a modifier; the marker first
      {"%T", false},             // en_GB
      {"%H:%M:%S", false},       // C, de_DE
      {"%R", false},             // hours and minutes
      {"%k.%M", false},          // a blank-padded 24-hour clock
      {"%H時%M分%S秒", false},   // ja_JP
      {"%%I %H:%M", false},      // "%%I" is a literal "%I"
      {"%M:%S", false},          // no hour at all
      {"", false},               // nothing
      {"%", false},              // a conversion cut short
  };
  for (const auto& c : cases)
    EXPECT_EQ(usesTwelveHourClock(c.timeFormat), c.twelveHour) << c.timeFormat;
}

// The C locale defines "AM" and "PM" but writes "%H:%M:%S".
TEST(LocalTimeTest, TheCLocaleIsTwentyFourHours) {
  locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  ASSERT_NE(c, locale_t(nullptr));
  const locale_t previous = uselocale(c);
  EXPECT_EQ(shortTimeOfDay(15, 42), "15:42");
  uselocale(previous);
  freelocale(c);
}

}  // namespace
}  // namespace tolvin
