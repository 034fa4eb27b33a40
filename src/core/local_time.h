#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tolvin {

// Whether a strftime time format (a locale's T_FMT) writes the hour on a 12-hour clock: the
// first hour it writes decides ("%I", "%l", "%r" are 12-hour; "%H", "%k", "%R", "%T" are
// 24-hour). A format that writes no hour counts as 24-hour. Whether the locale defines AM/PM
// strings says nothing: en_GB defines them and writes "15:42".
bool usesTwelveHourClock(std::string_view timeFormat);

// The time of day in the short style: "3:42 PM" on a 12-hour clock, "15:42" on a 24-hour one.
std::string formatShortTime(int hour, int minute, bool twelveHour, const std::string& am,
                            const std::string& pm);
// The time of day in the short style of the calling thread's LC_TIME locale.
std::string shortTimeOfDay(int hour, int minute);
// The given moment in the local time zone and the current LC_TIME locale.
std::string shortLocalTime(std::time_t when);

}  // namespace tolvin
