#include "core/local_time.h"

#include <langinfo.h>

#include <cstdio>

namespace tolvin {

std::string formatShortTime(int hour, int minute, bool twelveHour, const std::string& am,
                            const std::string& pm) {
  char buf[32];
  if (twelveHour) {
    const int h = hour % 12 == 0 ? 12 : hour % 12;
    std::snprintf(buf, sizeof buf, "%d:%02d", h, minute);
    return std::string(buf) + " " + (hour < 12 ? am : pm);
  }
  std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
  return buf;
}

std::string shortLocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  // A locale whose clock has AM/PM markers writes its times in 12-hour form.
  const std::string am = nl_langinfo(AM_STR);
  const std::string pm = nl_langinfo(PM_STR);
  return formatShortTime(local.tm_hour, local.tm_min, !am.empty(), am, pm);
}

}  // namespace tolvin
