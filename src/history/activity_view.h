#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "history/activity_store.h"

namespace tolvin {

// Entries less than this far apart belong to the same session of work.
inline constexpr std::chrono::minutes kActivitySessionGap{2};

// A run of entries, each less than kActivitySessionGap after the one before; newest first.
struct ActivitySession {
  std::vector<ActivityEntry> entries;
};

// The entries cut into sessions, newest session first, whatever order they came in (ties in
// time go by id).
std::vector<ActivitySession> activitySessions(std::vector<ActivityEntry> entries);

// Whether `entry` is found by `search`: every word of it (split at white space) occurs in the
// description, the action or the error, case ignored. A blank search finds everything.
bool matchesActivitySearch(const ActivityEntry& entry, std::string_view search);

// The sessions with only the entries `search` finds, and without those left empty. Sessions
// stay as they were cut from every entry: a search does not join or split them.
std::vector<ActivitySession> searchedSessions(const std::vector<ActivitySession>& sessions,
                                              std::string_view search);

// Breaks a moment down into the person's calendar and clock: the local time zone by default.
using ToLocalTime = std::function<std::tm(std::time_t)>;
std::tm localCalendarTime(std::time_t when);

// One row as the window writes it.
struct ActivityRowText {
  std::string time;         // the time of day in the locale's short style: "15:42", "3:42 PM"
  std::string description;  // "Clicked at 640, 360"
  std::string result;       // "Done", or the error message
  bool failed = false;

  bool operator==(const ActivityRowText&) const = default;
};
ActivityRowText activityRowText(const ActivityEntry& entry,
                                const ToLocalTime& toLocal = localCalendarTime);

// A session's heading: the day ("Today", "Yesterday", the weekday within the last week, else the
// locale's date) and the time of its first entry, then of its last when they differ:
// "Today, 14:03 – 14:20".
std::string activitySessionHeading(const ActivitySession& session,
                                   std::chrono::system_clock::time_point now,
                                   const ToLocalTime& toLocal = localCalendarTime);

}  // namespace tolvin
