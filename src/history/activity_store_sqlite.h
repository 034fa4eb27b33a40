#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "history/activity_store.h"

namespace tolvin {

// The schema this build writes, kept in the database's user_version.
inline constexpr int kActivitySchemaVersion = 2;

struct ActivityStoreLimits {
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
  std::chrono::hours maxAge{24 * 7};
  std::uintmax_t maxBytes = std::uintmax_t(200) << 20;  // database and thumbnails together
};

// The writing side of the store, for the recorder: appends entries and keeps the history within
// its limits. Safe to use from several threads. A database found damaged, when opened or
// later, or one that holds tables, views or triggers that are not the history's, is set aside
// (as "<name>.corrupt") and a new one started.
class ActivityLog : public ActivityStore {
 public:
  // Adds the entry (its id is ignored) with the thumbnail's JPEG bytes (none when empty);
  // returns the new id. Throws an Error when it cannot be written.
  virtual std::int64_t append(const ActivityEntry& entry, std::string_view thumbnailJpeg) = 0;
  // Removes entries older than the age limit, then the oldest until the history fits its size.
  virtual void removeExpired() = 0;
  // The database and its thumbnails, in bytes on disk.
  virtual std::uintmax_t bytesOnDisk() = 0;
};

// The database's folder and its thumbnails' folder are Tolvin's own and made the person's alone
// (the folder above them is the person's); one of another user's, or that others may write in,
// is set aside (see makePrivateFolder). Throws an Error when the history cannot be opened.
std::unique_ptr<ActivityLog> openActivityLog(const std::filesystem::path& database,
                                             ActivityStoreLimits limits = {});

// Where the thumbnails of the database at `database` are kept.
std::filesystem::path activityThumbnailFolder(const std::filesystem::path& database);

}  // namespace tolvin
