#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

// One thing the agent did: a command it performed, or a coding task started, finished or
// stopped. Typed text is never part of it (only its length, in the description).
struct ActivityEntry {
  std::int64_t id = 0;  // given by the store; newer entries have larger ids
  std::chrono::system_clock::time_point time;
  // The command's name ("left_click", "screenshot", "coding_task"...), "unknown" for one the
  // agent does not know.
  std::string action;
  std::string description;  // "Clicked at 640, 360"
  bool ok = true;
  std::string error;  // the error message when not ok
  std::chrono::milliseconds duration{0};
  // The picture's small copy (JPEG, at most 320 px wide) for screenshots and zooms: a file the
  // store keeps beside its database; empty when there is none.
  std::filesystem::path thumbnail;
};

struct ActivityQuery {
  std::optional<std::chrono::system_clock::time_point> since;
  std::string search;  // matched case-insensitively against description, action and error
  std::size_t limit = 1000;
  // Only entries added after the one with this id (ids grow as entries are added).
  std::optional<std::int64_t> afterId;
};

// The local activity history: SQLite in WAL mode at the given path. Readers (the Activity
// window, `tolvin history`) may open it while the app writes.
class ActivityStore {
 public:
  virtual ~ActivityStore() = default;
  // Newest first: by time, the later added first among entries of the same time.
  virtual std::vector<ActivityEntry> entries(const ActivityQuery& query) = 0;
  // Removes every entry and thumbnail.
  virtual void clear() = 0;
  // Identifies the newest entry, so a reader can tell cheaply whether anything was added.
  virtual std::int64_t newestId() = 0;
};

// Opens the store at `database` for reading (and clearing), as the app's recorder goes on
// writing it: a missing database reads as empty and is not created; one that cannot be read
// throws an Error and is left where it is (only the recorder sets a damaged one aside).
std::unique_ptr<ActivityStore> openActivityStore(const std::filesystem::path& database);

// Where this process's history lives: $XDG_STATE_HOME/<appId>[.test]/history.sqlite3.
std::filesystem::path activityDatabasePath();

}  // namespace tolvin
