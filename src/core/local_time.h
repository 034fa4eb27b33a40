#pragma once

#include <ctime>
#include <string>

namespace tolvin {

// The time of day in the locale's short style: "3:42 PM" where the locale uses a 12-hour
// clock, "15:42" elsewhere.
std::string formatShortTime(int hour, int minute, bool twelveHour, const std::string& am,
                            const std::string& pm);
// The given moment in the local time zone and the current LC_TIME locale.
std::string shortLocalTime(std::time_t when);

}  // namespace tolvin
