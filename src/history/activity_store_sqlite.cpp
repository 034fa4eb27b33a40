// The activity history in SQLite: one table of entries, WAL so that readers never wait for the
// writer, thumbnails as JPEG files named by entry id in a folder beside the database.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "build_config.h"
#include "core/error.h"
#include "core/fd.h"
#include "core/test_profile.h"
#include "core/xdg.h"
#include "history/activity_search.h"
#include "history/activity_store_sqlite.h"

namespace tolvin {

namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;

namespace {

constexpr const char* kSqliteDomain = "SQLite";
// How long a connection waits for another one's write to end (the recorder and a window's
// Clear, say) before giving up.
constexpr int kBusyTimeoutMs = 3000;
constexpr auto kRetentionInterval = std::chrono::hours(1);
// A history over its size is cut to this share of the limit, so that the next entries do not
// each start another cut.
constexpr std::uintmax_t kCutPercent = 90;

// The steps from each schema version to the next; step i takes version i to i + 1.
const char* const kMigrations[] = {
    "CREATE TABLE entries ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"  // never reused, so neither are thumbnail names
    " time_ms INTEGER NOT NULL,"
    " action TEXT NOT NULL,"
    " description TEXT NOT NULL,"
    " ok INTEGER NOT NULL,"
    " error TEXT NOT NULL,"
    " duration_ms INTEGER NOT NULL,"
    " thumbnail INTEGER NOT NULL);"
    "CREATE INDEX entries_by_time ON entries (time_ms);",
};
static_assert(std::size(kMigrations) == kActivitySchemaVersion);

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

Error sqliteError(sqlite3* db, int code) {
  return Error(kSqliteDomain, code & 0xff,
               db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

// What a file that is not a database, or a damaged one, reports.
bool isDamage(const Error& e) {
  return e.domain() == kSqliteDomain && (e.code() == SQLITE_NOTADB || e.code() == SQLITE_CORRUPT);
}

void exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw sqliteError(db, rc);
}

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  Statement statement(raw);
  if (rc != SQLITE_OK) throw sqliteError(db, rc);
  return statement;
}

// True for a row, false once done.
bool step(sqlite3* db, sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw sqliteError(db, rc);
}

std::int64_t singleInt(sqlite3* db, const char* sql) {
  const Statement s = prepare(db, sql);
  return step(db, s.get()) ? sqlite3_column_int64(s.get(), 0) : 0;
}

std::string columnText(sqlite3_stmt* s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return text != nullptr ? std::string(text, std::size_t(sqlite3_column_bytes(s, column))) : "";
}

// A write transaction, rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    exec(db_, "COMMIT");
    committed_ = true;
  }

 private:
  sqlite3* db_;
  bool committed_ = false;
};

// matches(search, description, action, error): whether the entry is found by the search, as
// the window finds it.
void matchesFunction(sqlite3_context* context, int count, sqlite3_value** values) {
  const auto text = [&](int i) {
    const auto* t =
        i < count ? reinterpret_cast<const char*>(sqlite3_value_text(values[i])) : nullptr;
    return std::string_view(t != nullptr ? t : "");
  };
  sqlite3_result_int(context, matchesSearchWords(text(0), {text(1), text(2), text(3)}) ? 1 : 0);
}

void migrate(sqlite3* db) {
  auto version = [db] { return singleInt(db, "PRAGMA user_version"); };
  if (version() == kActivitySchemaVersion) return;
  Transaction transaction(db);
  // Another connection may have done it meanwhile.
  const std::int64_t found = version();
  if (found > kActivitySchemaVersion) {
    throw tolvinError(0, "The activity history was written by a newer version of Tolvin.");
  }
  for (std::int64_t v = found; v < kActivitySchemaVersion; ++v) exec(db, kMigrations[v]);
  exec(db, ("PRAGMA user_version = " + std::to_string(kActivitySchemaVersion)).c_str());
  transaction.commit();
}

// A connection to an existing database file, with what every query needs.
Db connect(const fs::path& database, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(database.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) throw sqliteError(db.get(), rc);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  const int fn =
      sqlite3_create_function(db.get(), "matches", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                              matchesFunction, nullptr, nullptr);
  if (fn != SQLITE_OK) throw sqliteError(db.get(), fn);
  return db;
}

// The writer's connection: creates the database, checks it and brings its schema up to date.
Db openChecked(const fs::path& database) {
  // Only the person reads what the agents did: a new database (and with it its journal files,
  // which SQLite makes alike) is theirs alone.
  Fd(::open(database.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  Db db = connect(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // A file that is not a database fails its first read here, a damaged one its check.
  {
    const Statement check = prepare(db.get(), "PRAGMA quick_check(1)");
    if (step(db.get(), check.get()) && columnText(check.get(), 0) != "ok") {
      throw Error(kSqliteDomain, SQLITE_CORRUPT, "database disk image is malformed");
    }
  }
  // Free pages are given back to the file system after removals; only a new file takes it.
  exec(db.get(), "PRAGMA auto_vacuum = INCREMENTAL");
  exec(db.get(), "PRAGMA journal_mode = WAL");
  // A history entry lost to a power cut is acceptable; an fsync per command is not.
  exec(db.get(), "PRAGMA synchronous = NORMAL");
  migrate(db.get());
  return db;
}

void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Moves a database that cannot be read, its journal files and its thumbnails aside, replacing
// what an earlier one left there.
void setAside(const fs::path& database, const Error& why) {
  const fs::path aside = database.string() + ".corrupt";
  const fs::path thumbnails = activityThumbnailFolder(database);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    removeQuietly(aside.string() + suffix);
    std::error_code ec;
    fs::rename(database.string() + suffix, aside.string() + suffix, ec);
  }
  removeQuietly(thumbnails.string() + ".corrupt");
  std::error_code ec;
  fs::rename(thumbnails, thumbnails.string() + ".corrupt", ec);
  std::fprintf(stderr,
               "tolvin: the activity history could not be read (%s); it was moved aside to %s "
               "and a new one started\n",
               why.what(), aside.filename().c_str());
}

std::uintmax_t fileSize(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::int64_t millisSinceEpoch(SystemClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

fs::path thumbnailPath(const fs::path& thumbnails, std::int64_t id) {
  return thumbnails / (std::to_string(id) + ".jpg");
}

// What readers and the writer share: the queries over one connection.
std::vector<ActivityEntry> readEntries(sqlite3* db, const fs::path& thumbnails,
                                       const ActivityQuery& query) {
  // Entries after an id are the newest few: found by id, not by walking the time index down
  // from the newest through the whole history.
  const std::string sql =
      std::string(
          "SELECT id, time_ms, action, description, ok, error, duration_ms, thumbnail"
          " FROM entries") +
      (query.afterId ? " NOT INDEXED WHERE id > ?4 AND" : " WHERE") +
      " (?1 IS NULL OR time_ms >= ?1) AND (?2 = '' OR matches(?2, description, action, error))"
      " ORDER BY time_ms DESC, id DESC LIMIT ?3";
  const Statement s = prepare(db, sql.c_str());
  if (query.since) sqlite3_bind_int64(s.get(), 1, millisSinceEpoch(*query.since));
  if (query.afterId) sqlite3_bind_int64(s.get(), 4, *query.afterId);
  sqlite3_bind_text(s.get(), 2, query.search.c_str(), int(query.search.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(s.get(), 3, std::int64_t(std::min<std::size_t>(query.limit, INT64_MAX)));
  std::vector<ActivityEntry> found;
  while (step(db, s.get())) {
    ActivityEntry e;
    e.id = sqlite3_column_int64(s.get(), 0);
    e.time = SystemClock::time_point(std::chrono::milliseconds(sqlite3_column_int64(s.get(), 1)));
    e.action = columnText(s.get(), 2);
    e.description = columnText(s.get(), 3);
    e.ok = sqlite3_column_int(s.get(), 4) != 0;
    e.error = columnText(s.get(), 5);
    e.duration = std::chrono::milliseconds(sqlite3_column_int64(s.get(), 6));
    if (sqlite3_column_int(s.get(), 7) != 0) e.thumbnail = thumbnailPath(thumbnails, e.id);
    found.push_back(std::move(e));
  }
  return found;
}

std::int64_t newestIdIn(sqlite3* db) {
  return singleInt(db, "SELECT coalesce(max(id), 0) FROM entries");
}

// Removes the entries the condition selects, and their thumbnails once that is committed.
void removeWhere(sqlite3* db, const fs::path& thumbnails, const std::string& condition) {
  std::vector<std::int64_t> pictured;
  {
    Transaction transaction(db);
    const Statement s = prepare(
        db, ("SELECT id FROM entries WHERE thumbnail != 0 AND (" + condition + ")").c_str());
    while (step(db, s.get())) pictured.push_back(sqlite3_column_int64(s.get(), 0));
    exec(db, ("DELETE FROM entries WHERE " + condition).c_str());
    transaction.commit();
  }
  for (const std::int64_t id : pictured) removeQuietly(thumbnailPath(thumbnails, id));
}

// Gives the space of removed entries back to the file system.
void compact(sqlite3* db) {
  exec(db, "PRAGMA incremental_vacuum");
  // A reader in the middle of a read keeps the log; it is truncated at a later check.
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

void removeAll(sqlite3* db, const fs::path& thumbnails) {
  removeWhere(db, thumbnails, "1");
  compact(db);
}

class SqliteActivityLog final : public ActivityLog {
 public:
  SqliteActivityLog(fs::path database, Db db, ActivityStoreLimits limits)
      : database_(std::move(database)),
        thumbnails_(activityThumbnailFolder(database_)),
        db_(std::move(db)),
        limits_(std::move(limits)) {}

  std::vector<ActivityEntry> entries(const ActivityQuery& query) override {
    std::lock_guard lock(mutex_);
    return readEntries(db_.get(), thumbnails_, query);
  }

  void clear() override {
    std::lock_guard lock(mutex_);
    removeAll(db_.get(), thumbnails_);
  }

  std::int64_t newestId() override {
    std::lock_guard lock(mutex_);
    return newestIdIn(db_.get());
  }

  std::int64_t append(const ActivityEntry& entry, std::string_view thumbnailJpeg) override {
    std::lock_guard lock(mutex_);
    return startingOverIfDamaged([&] {
      if (limits_.now() - lastRetention_ >= kRetentionInterval) removeExpiredLocked();
      return insert(entry, thumbnailJpeg);
    });
  }

  void removeExpired() override {
    std::lock_guard lock(mutex_);
    startingOverIfDamaged([this] {
      removeExpiredLocked();
      return 0;
    });
  }

  std::uintmax_t bytesOnDisk() override {
    std::lock_guard lock(mutex_);
    return fileSize(database_) + fileSize(database_.string() + "-wal") + thumbnailBytes();
  }

 private:
  // Damage found after opening would fail every later entry too: the database is set aside
  // and the work done again in a new one.
  template <typename Work>
  std::invoke_result_t<Work> startingOverIfDamaged(Work work) {
    try {
      return work();
    } catch (const Error& e) {
      if (!isDamage(e)) throw;
      db_.reset();
      setAside(database_, e);
      db_ = openChecked(database_);
      lastRetention_ = {};
      return work();
    }
  }

  std::int64_t insert(const ActivityEntry& entry, std::string_view thumbnailJpeg) {
    Transaction transaction(db_.get());
    const Statement s = prepare(db_.get(),
                                "INSERT INTO entries (time_ms, action, description, ok, error,"
                                " duration_ms, thumbnail) VALUES (?, ?, ?, ?, ?, ?, ?)");
    sqlite3_bind_int64(s.get(), 1, millisSinceEpoch(entry.time));
    sqlite3_bind_text(s.get(), 2, entry.action.c_str(), int(entry.action.size()), SQLITE_STATIC);
    sqlite3_bind_text(s.get(), 3, entry.description.c_str(), int(entry.description.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int(s.get(), 4, entry.ok ? 1 : 0);
    sqlite3_bind_text(s.get(), 5, entry.error.c_str(), int(entry.error.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s.get(), 6, entry.duration.count());
    sqlite3_bind_int(s.get(), 7, thumbnailJpeg.empty() ? 0 : 1);
    step(db_.get(), s.get());
    const std::int64_t id = sqlite3_last_insert_rowid(db_.get());
    // The entry is worth more than its picture: one that cannot be saved is left out.
    if (!thumbnailJpeg.empty() && !writeThumbnail(id, thumbnailJpeg)) {
      exec(db_.get(),
           ("UPDATE entries SET thumbnail = 0 WHERE id = " + std::to_string(id)).c_str());
    }
    try {
      transaction.commit();
    } catch (const Error&) {
      removeQuietly(thumbnailPath(thumbnails_, id));
      throw;
    }
    return id;
  }

  bool writeThumbnail(std::int64_t id, std::string_view jpeg) {
    std::error_code ec;
    if (fs::create_directories(thumbnails_, ec)) {
      fs::permissions(thumbnails_, fs::perms::owner_all, ec);  // pictures of the screen
    }
    const fs::path final = thumbnailPath(thumbnails_, id);
    const fs::path part = final.string() + ".part";
    {
      const Fd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      if (!fd || !writeAll(fd.get(), jpeg)) {
        removeQuietly(part);
        return false;
      }
    }
    fs::rename(part, final, ec);
    if (ec) removeQuietly(part);
    return !ec;
  }

  std::uintmax_t thumbnailBytes() const {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(thumbnails_, ec), end; !ec && it != end; it.increment(ec)) {
      total += fileSize(it->path());
    }
    return total;
  }

  // The pages the entries use and the thumbnails: what the history holds, free pages and the
  // write-ahead log aside.
  std::uintmax_t bytesInUse() {
    const std::int64_t pages =
        singleInt(db_.get(), "PRAGMA page_count") - singleInt(db_.get(), "PRAGMA freelist_count");
    return std::uintmax_t(pages * singleInt(db_.get(), "PRAGMA page_size")) + thumbnailBytes();
  }

  void removeExpiredLocked() {
    lastRetention_ = limits_.now();
    const auto cutoff = millisSinceEpoch(limits_.now() - limits_.maxAge);
    removeWhere(db_.get(), thumbnails_, "time_ms < " + std::to_string(cutoff));
    // The oldest go first until the history fits: a few rounds, as the room an entry takes in
    // the database is only estimated.
    const std::uintmax_t target = limits_.maxBytes / 100 * kCutPercent;
    for (int round = 0; round < 4; ++round) {
      const std::uintmax_t used = bytesInUse();
      if (used <= limits_.maxBytes && round == 0) break;
      if (used <= target) break;
      std::uintmax_t freed = 0;
      std::int64_t last = -1;
      const Statement s = prepare(db_.get(),
                                  "SELECT id, thumbnail, length(action) + length(description) +"
                                  " length(error) + 48 FROM entries ORDER BY id");
      while (freed < used && used - freed > target && step(db_.get(), s.get())) {
        last = sqlite3_column_int64(s.get(), 0);
        freed += std::uintmax_t(sqlite3_column_int64(s.get(), 2));
        if (sqlite3_column_int(s.get(), 1) != 0)
          freed += fileSize(thumbnailPath(thumbnails_, last));
      }
      sqlite3_reset(s.get());
      if (last < 0) break;
      removeWhere(db_.get(), thumbnails_, "id <= " + std::to_string(last));
      compact(db_.get());
    }
    compact(db_.get());
  }

  const fs::path database_;
  const fs::path thumbnails_;
  std::mutex mutex_;
  Db db_;
  const ActivityStoreLimits limits_;
  SystemClock::time_point lastRetention_{};
};

// A reader's view: never creates, checks, migrates or sets aside the database, which belongs
// to the recorder's writer (moving it aside under a running app would leave the app writing
// into the moved file). A missing database, or one the writer has not set up yet, is empty.
class SqliteActivityReader final : public ActivityStore {
 public:
  explicit SqliteActivityReader(fs::path database)
      : database_(std::move(database)), thumbnails_(activityThumbnailFolder(database_)) {
    connection();  // what cannot be read is reported at once
  }

  std::vector<ActivityEntry> entries(const ActivityQuery& query) override {
    sqlite3* db = connection();
    return db != nullptr ? readEntries(db, thumbnails_, query) : std::vector<ActivityEntry>{};
  }

  void clear() override {
    if (sqlite3* db = connection()) removeAll(db, thumbnails_);
  }

  std::int64_t newestId() override {
    sqlite3* db = connection();
    return db != nullptr ? newestIdIn(db) : 0;
  }

 private:
  // The connection to the file now at the database's place (the writer may have started a new
  // one since the last call); none while there is no history to read.
  sqlite3* connection() {
    struct stat now {};
    if (::stat(database_.c_str(), &now) != 0) {
      db_.reset();
      return nullptr;
    }
    if (db_ && (now.st_dev != opened_.st_dev || now.st_ino != opened_.st_ino)) db_.reset();
    if (!db_) {
      Db db = connect(database_, SQLITE_OPEN_READWRITE);  // writable for Clear, never created
      // The first read is where a file that is not a database fails.
      const std::int64_t version = singleInt(db.get(), "PRAGMA user_version");
      if (version > kActivitySchemaVersion) {
        throw tolvinError(0, "The activity history was written by a newer version of Tolvin.");
      }
      if (version < kActivitySchemaVersion) return nullptr;  // the writer is still setting up
      db_ = std::move(db);
      opened_ = now;
    }
    return db_.get();
  }

  const fs::path database_;
  const fs::path thumbnails_;
  Db db_;
  struct stat opened_ {};
};

}  // namespace

fs::path activityThumbnailFolder(const fs::path& database) {
  return database.parent_path() / (database.stem().string() + "-thumbnails");
}

std::unique_ptr<ActivityLog> openActivityLog(const fs::path& database, ActivityStoreLimits limits) {
  std::error_code ec;
  fs::create_directories(database.parent_path(), ec);
  Db db;
  try {
    db = openChecked(database);
  } catch (const Error& e) {
    if (!isDamage(e)) throw;
    setAside(database, e);
    db = openChecked(database);
  }
  return std::make_unique<SqliteActivityLog>(database, std::move(db), std::move(limits));
}

std::unique_ptr<ActivityStore> openActivityStore(const fs::path& database) {
  return std::make_unique<SqliteActivityReader>(database);
}

fs::path activityDatabasePath() {
  return xdgStateHome() / (std::string(TOLVIN_APP_ID) + (testProfile() ? ".test" : "")) /
         "history.sqlite3";
}

}  // namespace tolvin
