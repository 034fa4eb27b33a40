#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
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

// The sessions of `found`, the entries a search found, as the work had them: cut together with
// `around` (entries read without the search), so that the entries the search hides neither join
// two sessions nor split one, as far as `around` reaches back. Only found entries are kept.
std::vector<ActivitySession> foundSessions(const std::vector<ActivityEntry>& found,
                                           const std::vector<ActivityEntry>& around);

// The line at the end of a list cut at `shown` entries, when more exist.
std::string moreEntriesNote(std::size_t shown, bool searching);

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

// One row of the window's list: a session's heading, an entry, or the note that more exist.
struct ActivityRow {
  enum class Kind { kHeading, kEntry, kNote };
  Kind kind = Kind::kEntry;
  // Which row it is from one list to the next: an entry's id; for a heading, the id of its
  // session's oldest entry, which stays as newer entries join the session.
  std::int64_t id = 0;
  std::string text;                 // a heading's or the note's
  ActivityRowText entry;            // an entry's
  std::string error;                // an entry's error message in full
  std::filesystem::path thumbnail;  // an entry's picture, if it has one

  bool sameRow(const ActivityRow& other) const { return kind == other.kind && id == other.id; }
};

// The rows of `sessions`, newest first, each session under its heading, then the note when
// more entries exist than `shown`.
std::vector<ActivityRow> activityRows(const std::vector<ActivitySession>& sessions, bool more,
                                      std::size_t shown, bool searching,
                                      std::chrono::system_clock::time_point now,
                                      const ToLocalTime& toLocal = localCalendarTime);

// One change to a list of rows, at `at`, its position in the list as the changes before it
// left it: `wanted` (an index into the rows wanted) inserted there, the row there removed, or
// the row there given the text of `wanted`.
struct ActivityRowEdit {
  enum class Kind { kInsert, kRemove, kRetext };
  Kind kind;
  std::size_t at = 0;
  std::size_t wanted = 0;

  bool operator==(const ActivityRowEdit&) const = default;
};

// The first `most` changes, from the top down, that turn the rows `shown` into `wanted`:
// rows in both stay where they are (only a text that changed is set again), the others are
// removed or inserted. Fewer than `most` when those are all it takes.
std::vector<ActivityRowEdit> activityRowEdits(const std::vector<ActivityRow>& shown,
                                              const std::vector<ActivityRow>& wanted,
                                              std::size_t most);

}  // namespace tolvin
