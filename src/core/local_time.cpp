#include "core/local_time.h"

#include <langinfo.h>

#include <cstdio>

namespace tolvin {

bool usesTwelveHourClock(std::string_view format) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // A conversion: "%", then optional flags and width, then an optional E or O modifier.
    std::size_t j = i + 1;
    while (j < format.size() &&
           std::string_view("_-0^#").find(format[j]) != std::string_view::npos) {
      ++j;
    }
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    if (j < format.size() && (format[j] == 'E' || format[j] == 'O')) ++j;
    if (j >= format.size()) break;
    switch (format[j]) {
      case 'I':
      case 'l':
      case 'r':
        return true;
      case 'H':
      case 'k':
      case 'R':
      case 'T':
        return false;
      default:
        break;  // "%%", "%M", "%p"...: not an hour
    }
    i = j;
  }
  return false;
}

std::string formatShortTime(int hour, int minute, bool twelveHour, const std::string& am,
                            const std::string& pm) {
  char buf[32];
  if (twelveHour) {
    const int h = hour % 12 == 0 ? 12 : hour % 12;
    std::snprintf(buf, sizeof buf, "%d:%02d", h, minute);
    const std::string& marker = hour < 12 ? am : pm;
    return marker.empty() ? std::string(buf) : std::string(buf) + " " + marker;
  }
  std::snprintf(buf, sizeof buf, "%02d:%02d", hour, minute);
  return buf;
}

std::string shortTimeOfDay(int hour, int minute) {
  // nl_langinfo answers for the thread's locale (uselocale), else the global one.
  const bool twelveHour = usesTwelveHourClock(nl_langinfo(T_FMT));
  return formatShortTime(hour, minute, twelveHour, nl_langinfo(AM_STR), nl_langinfo(PM_STR));
}

std::string shortLocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return shortTimeOfDay(local.tm_hour, local.tm_min);
}

}  // namespace tolvin
