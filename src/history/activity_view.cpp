/*
 * Turns activity entries into the rows of a list and works out the edits that bring a list already
 * shown up to date. Entries are first cut into sessions, by activitySessions or, for a search, by
 * foundSessions; activityRows flattens those into headings, entries and a closing note, and
 * activityRowEdits compares two such lists. Nothing is kept between calls, and the current time
 * and the conversion to local time are passed in. Sessions and their entries run newest first, and
 * the later steps rely on it: they take a session's back entry as its oldest.
 */
#include "history/activity_view.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/local_time.h"
#include "core/text.h"
#include "history/activity_search.h"

namespace tolvin {
namespace {

using std::chrono::system_clock;

// tm counts years from 1900 and months from 0. As sys_days, two results subtract to whole calendar
// days, whatever the clock times were.
std::chrono::sys_days calendarDay(const std::tm& local) {
  return std::chrono::year{local.tm_year + 1900} / std::chrono::month(local.tm_mon + 1) /
         std::chrono::day(local.tm_mday);
}

std::string strftimeText(const char* format, const std::tm& local) {
  char buf[128];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  // strftime returns 0 when the text does not fit, so the result is then empty.
  return std::string(buf, n);
}

// Rows by who they are, for the rows of one list.
struct RowKey {
  ActivityRow::Kind kind;
  std::int64_t id;
  bool operator==(const RowKey&) const = default;
};
struct RowKeyHash {
  std::size_t operator()(const RowKey& key) const {
    // A heading has the same id as its session's oldest entry, so the kind must count too. With
    // three kinds, multiplying by 3 leaves each its own value beside an id.
    return std::hash<std::int64_t>()(key.id) * 3 + std::size_t(key.kind);
  }
};
using RowPlaces = std::unordered_map<RowKey, std::size_t, RowKeyHash>;

RowPlaces placesOf(const std::vector<ActivityRow>& rows) {
  RowPlaces places;
  places.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) places.emplace(RowKey{rows[i].kind, rows[i].id}, i);
  return places;
}

std::tm localOf(system_clock::time_point when, const ToLocalTime& toLocal) {
  return toLocal(system_clock::to_time_t(when));
}

std::string timeOfDay(const std::tm& local) {
  return shortTimeOfDay(local.tm_hour, local.tm_min);
}

}  // namespace

std::vector<ActivitySession> activitySessions(std::vector<ActivityEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ActivityEntry& a, const ActivityEntry& b) {
                     return a.time != b.time ? a.time > b.time : a.id > b.id;
                   });
  std::vector<ActivitySession> sessions;
  for (auto& entry : entries) {
    // The gap is measured from the entry added last, not from the session's newest, so a long run
    // stays whole. Entries at 10:05, 10:04 and 10:02 give two sessions: one minute joins, exactly
    // two minutes splits.
    if (sessions.empty() ||
        sessions.back().entries.back().time - entry.time >= kActivitySessionGap) {
      sessions.emplace_back();
    }
    sessions.back().entries.push_back(std::move(entry));
  }
  return sessions;
}

bool matchesActivitySearch(const ActivityEntry& entry, std::string_view search) {
  return matchesSearchWords(search, {entry.description, entry.action, entry.error});
}

std::vector<ActivitySession> foundSessions(const std::vector<ActivityEntry>& found,
                                           const std::vector<ActivityEntry>& around) {
  std::set<std::int64_t> foundIds;
  for (const auto& entry : found) foundIds.insert(entry.id);
  std::vector<ActivityEntry> every = found;
  for (const auto& entry : around) {
    // An entry in both lists is taken once, from `found`.
    if (!foundIds.contains(entry.id)) every.push_back(entry);
  }
  std::vector<ActivitySession> sessions;
  for (auto& session : activitySessions(std::move(every))) {
    ActivitySession kept;
    for (auto& entry : session.entries) {
      if (foundIds.contains(entry.id)) kept.entries.push_back(std::move(entry));
    }
    if (!kept.entries.empty()) sessions.push_back(std::move(kept));
  }
  return sessions;
}

std::string moreEntriesNote(std::size_t shown, bool searching) {
  std::string count = std::to_string(shown);
  // Works from the right, so an insertion never shifts the places still to come: 1234567 becomes
  // 1234,567 and then 1,234,567.
  for (auto at = count.size(); at > 3; at -= 3) count.insert(at - 3, ",");
  return searching ? "Showing the newest " + count + " entries found."
                   : "Showing the newest " + count + " entries. Search to find older ones.";
}

std::vector<ActivityRow> activityRows(const std::vector<ActivitySession>& sessions, bool more,
                                      std::size_t shown, bool searching,
                                      system_clock::time_point now, const ToLocalTime& toLocal) {
  std::vector<ActivityRow> rows;
  for (const auto& session : sessions) {
    if (session.entries.empty()) continue;
    rows.push_back({.kind = ActivityRow::Kind::kHeading,
                    .id = session.entries.back().id,
                    .text = activitySessionHeading(session, now, toLocal)});
    for (const auto& entry : session.entries) {
      rows.push_back({.kind = ActivityRow::Kind::kEntry,
                      .id = entry.id,
                      .entry = activityRowText(entry, toLocal),
                      .error = entry.error,
                      .thumbnail = entry.thumbnail});
    }
  }
  if (more) {
    // The note keeps the default id 0, so it counts as the same row in the next list and a new
    // count only changes its text.
    rows.push_back({.kind = ActivityRow::Kind::kNote, .text = moreEntriesNote(shown, searching)});
  }
  return rows;
}

std::vector<ActivityRowEdit> activityRowEdits(const std::vector<ActivityRow>& shown,
                                              const std::vector<ActivityRow>& wanted,
                                              std::size_t most) {
  using Edit = ActivityRowEdit;
  // These places, like i, refer to `shown` as it was passed in; only `at` follows the edits.
  const RowPlaces shownAt = placesOf(shown);
  std::vector<Edit> edits;
  // i: the next shown row, j: the next wanted one, at: where they meet in the list as edited.
  std::size_t i = 0, j = 0, at = 0;
  while (edits.size() < most && (i < shown.size() || j < wanted.size())) {
    if (i < shown.size()) {
      if (j < wanted.size() && shown[i].sameRow(wanted[j])) {
        if (shown[i].text != wanted[j].text) edits.push_back({Edit::Kind::kRetext, at, j});
        ++i, ++j, ++at;
        continue;
      }
      // The row shown goes when nothing more is wanted, or when the wanted one is shown
      // further down (what is in between goes). Otherwise the wanted row comes first, above
      // it: the top of the list is right the soonest.
      const auto below =
          j < wanted.size() ? shownAt.find({wanted[j].kind, wanted[j].id}) : shownAt.end();
      // From A B C to N A C: N is not shown, so it is inserted at 0; A stays; C is found below B,
      // so B is removed at 2; C stays.
      if (j == wanted.size() || (below != shownAt.end() && below->second > i)) {
        // `at` stays put, because the next row moves up into this place.
        edits.push_back({Edit::Kind::kRemove, at});
        ++i;
        continue;
      }
    }
    // j is in range here: with no rows wanted any more, the branch above has removed the shown
    // row, or the loop has ended.
    edits.push_back({Edit::Kind::kInsert, at, j});
    ++j, ++at;
  }
  return edits;
}

std::tm localCalendarTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

ActivityRowText activityRowText(const ActivityEntry& entry, const ToLocalTime& toLocal) {
  ActivityRowText text;
  text.time = timeOfDay(localOf(entry.time, toLocal));
  text.description = entry.description;
  text.failed = !entry.ok;
  if (entry.ok) {
    text.result = "Done";
  } else {
    // A failure always says so, even when no message came with it.
    text.result = entry.error.empty() ? std::string("Failed") : oneLine(entry.error);
  }
  return text;
}

std::string activitySessionHeading(const ActivitySession& session, system_clock::time_point now,
                                   const ToLocalTime& toLocal) {
  if (session.entries.empty()) return "";
  const std::tm first = localOf(session.entries.back().time, toLocal);
  const std::tm last = localOf(session.entries.front().time, toLocal);
  // Counts dates, not hours: a session begun at 23:50 is "Yesterday" at 00:10. One that runs past
  // midnight goes by the day it began.
  const auto daysAgo = (calendarDay(localOf(now, toLocal)) - calendarDay(first)).count();
  std::string day;
  if (daysAgo == 0) {
    day = "Today";
  } else if (daysAgo == 1) {
    day = "Yesterday";
  } else if (daysAgo > 1 && daysAgo < 7) {
    // Stops at six days, since seven days ago has the same weekday name as today. A day still to
    // come gives a negative count and gets the date.
    day = strftimeText("%A", first);
  } else {
    day = strftimeText("%x", first);
  }
  std::string heading = day + ", " + timeOfDay(first);
  const std::string until = timeOfDay(last);
  // Compares the formatted times, so a session within one minute shows a single time.
  if (until != timeOfDay(first)) heading += " \u2013 " + until;
  return heading;
}

}  // namespace tolvin
