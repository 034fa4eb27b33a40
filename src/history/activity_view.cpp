#include "history/activity_view.h"

#include <algorithm>

#include "core/local_time.h"
#include "core/text.h"

namespace tolvin {
namespace {

using std::chrono::system_clock;

std::vector<std::string> searchWords(std::string_view search) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : search) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!word.empty()) words.push_back(toLower(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(toLower(word));
  return words;
}

bool matchesWords(const ActivityEntry& entry, const std::vector<std::string>& words) {
  if (words.empty()) return true;
  // One text: a word never spans two fields, as the separator is in no word.
  const std::string haystack =
      toLower(entry.description) + '\n' + toLower(entry.action) + '\n' + toLower(entry.error);
  return std::all_of(words.begin(), words.end(), [&](const std::string& word) {
    return haystack.find(word) != std::string::npos;
  });
}

std::chrono::sys_days calendarDay(const std::tm& local) {
  return std::chrono::year{local.tm_year + 1900} / std::chrono::month(local.tm_mon + 1) /
         std::chrono::day(local.tm_mday);
}

std::string strftimeText(const char* format, const std::tm& local) {
  char buf[128];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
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
    if (sessions.empty() ||
        sessions.back().entries.back().time - entry.time >= kActivitySessionGap) {
      sessions.emplace_back();
    }
    sessions.back().entries.push_back(std::move(entry));
  }
  return sessions;
}

bool matchesActivitySearch(const ActivityEntry& entry, std::string_view search) {
  return matchesWords(entry, searchWords(search));
}

std::vector<ActivitySession> searchedSessions(const std::vector<ActivitySession>& sessions,
                                              std::string_view search) {
  const std::vector<std::string> words = searchWords(search);
  std::vector<ActivitySession> found;
  for (const auto& session : sessions) {
    ActivitySession kept;
    for (const auto& entry : session.entries) {
      if (matchesWords(entry, words)) kept.entries.push_back(entry);
    }
    if (!kept.entries.empty()) found.push_back(std::move(kept));
  }
  return found;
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
  const auto daysAgo = (calendarDay(localOf(now, toLocal)) - calendarDay(first)).count();
  std::string day;
  if (daysAgo == 0) {
    day = "Today";
  } else if (daysAgo == 1) {
    day = "Yesterday";
  } else if (daysAgo > 1 && daysAgo < 7) {
    day = strftimeText("%A", first);
  } else {
    day = strftimeText("%x", first);
  }
  std::string heading = day + ", " + timeOfDay(first);
  const std::string until = timeOfDay(last);
  if (until != timeOfDay(first)) heading += " \u2013 " + until;
  return heading;
}

}  // namespace tolvin
