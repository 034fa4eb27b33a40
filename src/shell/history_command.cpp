#include "shell/history_command.h"

#include <cstdio>
#include <ctime>

#include "core/args.h"
#include "core/error.h"
#include "core/text.h"
#include "history/activity_store.h"

namespace tolvin {

namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;

namespace {

// "2026-03-14 09:26:53" in local time, as a person reads it.
std::string localStamp(SystemClock::time_point t) {
  const std::time_t seconds = SystemClock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// "2026-03-14T09:26:53.120Z": ISO 8601 in UTC, for scripts.
std::string isoStamp(SystemClock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  const std::time_t seconds = std::time_t(std::chrono::floor<std::chrono::seconds>(ms).count());
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", int(((ms.count() % 1000) + 1000) % 1000));
  return text;
}

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() < 1000) return std::to_string(d.count()) + " ms";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", double(d.count()) / 1000);
  return text;
}

}  // namespace

std::optional<std::chrono::seconds> parseHistoryDuration(std::string_view text) {
  if (text.size() < 2 || text.size() > 12) return std::nullopt;
  std::int64_t amount = 0;
  for (const char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    amount = amount * 10 + (c - '0');
  }
  switch (text.back()) {
    case 's':
      return std::chrono::seconds(amount);
    case 'm':
      return std::chrono::minutes(amount);
    case 'h':
      return std::chrono::hours(amount);
    case 'd':
      return std::chrono::hours(24 * amount);
    case 'w':
      return std::chrono::hours(24 * 7 * amount);
    default:
      return std::nullopt;
  }
}

int historyCommand(const std::vector<std::string>& args, const fs::path& database,
                   SystemClock::time_point now, std::string& out, std::string& err) {
  bool json = false;
  ActivityQuery query;
  // Everything that is kept: a week holds far fewer entries than this.
  query.limit = 10'000'000;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--since" && i + 1 < args.size()) {
      const auto duration = parseHistoryDuration(args[++i]);
      if (!duration) {
        err = "tolvin history: \"" + args[i] +
              "\" is not a duration; use a number and s, m, h, d or w, such as 30m, 2h or 7d\n";
        return 2;
      }
      // Reaching back past 1970 is all of it (and would overflow the clock).
      if (*duration < std::chrono::floor<std::chrono::seconds>(now.time_since_epoch())) {
        query.since = now - *duration;
      } else {
        query.since.reset();
      }
    } else {
      err = kHistoryUsage;
      return 2;
    }
  }

  std::vector<ActivityEntry> entries;
  try {
    entries = openActivityStore(database)->entries(query);
  } catch (const Error& e) {
    err = "tolvin history: the activity history cannot be read: " + e.message() + "\n";
    return 1;
  }

  // Some of the text comes from the service: none of it may drive the terminal it is printed
  // on (JSON would escape C0 but write DEL and C1 as they are).
  const auto shown = withoutControlCharacters;
  if (json) {
    Json list = Json::array();
    for (const ActivityEntry& e : entries) {
      list.push_back(
          {{"time", isoStamp(e.time)},
           {"action", shown(e.action)},
           {"description", shown(e.description)},
           {"ok", e.ok},
           {"error", e.ok ? Json(nullptr) : Json(shown(e.error))},
           {"durationMs", e.duration.count()},
           {"thumbnail", e.thumbnail.empty() ? Json(nullptr) : Json(e.thumbnail.string())}});
    }
    out = list.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    return 0;
  }
  for (const ActivityEntry& e : entries) {
    out += localStamp(e.time) + "  " + shown(e.description) + "  " +
           (e.ok ? "done" : "failed: " + shown(e.error)) + "  " + durationText(e.duration) + "\n";
  }
  return 0;
}

}  // namespace tolvin
