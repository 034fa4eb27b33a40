// The activity history in SQLite: one table of entries, WAL so that readers never wait for the
// writer, thumbnails as JPEG files named by entry id in a folder beside the database. Both
// folders are the person's alone; the database is opened as one that someone else may have
// shaped, and one whose schema is not the history's is set aside like a damaged one.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "build_config.h"
#include "core/error.h"
#include "core/fd.h"
#include "core/private_folder.h"
#include "core/test_profile.h"
#include "core/xdg.h"
#include "history/activity_search.h"
#include "history/activity_store_sqlite.h"
#include "history/sqlite_guard.h"

namespace tolvin {

namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;

namespace {

// How long a connection waits for another one's write to end (the recorder and a window's
// Clear, say) before giving up.
constexpr int kBusyTimeoutMs = 3000;
constexpr auto kRetentionInterval = std::chrono::hours(1);
// A history over its size is cut to this share of the limit, so that the next entries do not
// each start another cut.
constexpr std::uintmax_t kCutPercent = 90;

// The steps from each schema version to the next; step i takes version i to i + 1. A database's
// schema is checked against the text these make (checkSchema): a released step never changes.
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
    // Entries written before the history kept no text the service sent: the keys pressed one by
    // one, an open_app's text, free text after a click's "with", an unknown action's name and
    // the errors that quoted the input are dropped from them. Rows only, no schema change.
    "UPDATE entries SET description = 'Pressed a key', error = '' WHERE action = 'key';"
    "UPDATE entries SET description = 'Held a key', error = '' WHERE action = 'hold_key';"
    "UPDATE entries SET description = CASE ok WHEN 0 THEN 'Tried to open an app'"
    " ELSE 'Opened an app' END, error = '' WHERE action = 'open_app';"
    "UPDATE entries SET error = '' WHERE action = 'type';"
    "UPDATE entries SET description = 'Scrolled' WHERE action = 'scroll'"
    " AND description NOT GLOB 'Scrolled up *' AND description NOT GLOB 'Scrolled down *'"
    " AND description NOT GLOB 'Scrolled left *' AND description NOT GLOB 'Scrolled right *';"
    "UPDATE entries SET description = 'Started a coding task' WHERE action = 'code_start'"
    " AND ok = 0;"
    "UPDATE entries SET description = substr(description, 1, instr(description, ' with ') - 1)"
    " WHERE action IN ('left_click', 'right_click', 'middle_click', 'double_click',"
    " 'triple_click') AND instr(description, ' with ') > 0;"
    "UPDATE entries SET action = 'unknown', description = 'Asked for an unknown action',"
    " error = '' WHERE action NOT IN ('screenshot', 'zoom', 'cursor_position', 'mouse_move',"
    " 'left_click', 'right_click', 'middle_click', 'double_click', 'triple_click',"
    " 'left_mouse_down', 'left_mouse_up', 'left_click_drag', 'type', 'key', 'hold_key', 'scroll',"
    " 'open_app', 'list_apps', 'wait', 'code_check', 'code_start', 'code_status', 'code_stop',"
    " 'coding_task', 'unknown');",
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
  // What a step removes or rewrites leaves no trace in the file's free space.
  exec(db, "PRAGMA secure_delete = ON");
  for (std::int64_t v = found; v < kActivitySchemaVersion; ++v) exec(db, kMigrations[v]);
  exec(db, ("PRAGMA user_version = " + std::to_string(kActivitySchemaVersion)).c_str());
  transaction.commit();
  // Nor in the write-ahead log: the rewritten pages go into the database, and the log is
  // emptied, at once.
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
}

// A connection to an existing database file, with what every query needs.
Db connect(const fs::path& database, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(database.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) throw sqliteError(db.get(), rc);
  guardConnection(db.get());
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  const int fn =
      sqlite3_create_function(db.get(), "matches", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                              matchesFunction, nullptr, nullptr);
  if (fn != SQLITE_OK) throw sqliteError(db.get(), fn);
  return db;
}

// The schema objects of a database: type, name, table and SQL text of each, in a fixed order.
using Schema = std::vector<std::array<std::string, 4>>;

Schema schemaOf(sqlite3* db) {
  const Statement s =
      prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name");
  Schema schema;
  while (step(db, s.get())) {
    schema.push_back({columnText(s.get(), 0), columnText(s.get(), 1), columnText(s.get(), 2),
                      columnText(s.get(), 3)});
  }
  return schema;
}

// What the migrations up to `version` make of an empty database.
Schema schemaAtVersion(std::int64_t version) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
  const Db db(raw);
  if (rc != SQLITE_OK) throw sqliteError(db.get(), rc);
  for (std::int64_t v = 0; v < version; ++v) exec(db.get(), kMigrations[v]);
  return schemaOf(db.get());
}

// A database whose tables, indexes, views or triggers are not exactly what this version's
// migrations make (a trigger or a view put there, a table with other columns) is not the
// history, whatever its version says: it is treated as damaged. A newer version's is left to
// the migration, which refuses it.
void checkSchema(sqlite3* db) {
  const std::int64_t version = singleInt(db, "PRAGMA user_version");
  if (version > kActivitySchemaVersion) return;
  if (version < 0 || schemaOf(db) != schemaAtVersion(version)) {
    throw Error(kSqliteDomain, SQLITE_CORRUPT,
                "it holds tables, views or triggers that are not the activity history's");
  }
}

// Reads every page of the database: a file that is not a database fails here, a damaged one
// its check.
void checkIntact(sqlite3* db) {
  const Statement check = prepare(db, "PRAGMA quick_check(1)");
  if (step(db, check.get()) && columnText(check.get(), 0) != "ok") {
    throw Error(kSqliteDomain, SQLITE_CORRUPT, "database disk image is malformed");
  }
}

// The writer's connection: creates the database, checks it and brings its schema up to date.
Db openChecked(const fs::path& database) {
  // Only the person reads what the agents did: a new database (and with it its journal files,
  // which SQLite makes alike) is theirs alone. A link in its place is never written through.
  // An existing file is not opened here: closing a descriptor of it would drop the locks
  // SQLite holds on it for the connections of this process (a window's reader).
  struct stat found {};
  if (::lstat(database.c_str(), &found) == 0 && S_ISLNK(found.st_mode)) {
    throw Error(kSqliteDomain, SQLITE_NOTADB, "it is a link");
  }
  {
    const Fd made(
        ::open(database.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  Db db = connect(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
  checkIntact(db.get());
  checkSchema(db.get());
  // Free pages are given back to the file system after removals; only a new file takes it.
  exec(db.get(), "PRAGMA auto_vacuum = INCREMENTAL");
  exec(db.get(), "PRAGMA journal_mode = WAL");
  // A history entry lost to a power cut is acceptable; an fsync per command is not.
  exec(db.get(), "PRAGMA synchronous = NORMAL");
  migrate(db.get());
  return db;
}

// The files SQLite keeps beside a database in WAL mode.
constexpr const char* kJournalSuffixes[] = {"-wal", "-shm"};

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

std::string thumbnailName(std::int64_t id) {
  return std::to_string(id) + ".jpg";
}

fs::path thumbnailPath(const fs::path& thumbnails, std::int64_t id) {
  return thumbnails / thumbnailName(id);
}

// The thumbnails' folder of the database at `database`, open: it and the database's folder are
// Tolvin's own (the folder above is the person's), made private, and set aside when unsafe.
Fd openThumbnailFolder(const fs::path& database) {
  const fs::path folder = database.parent_path();
  return makePrivateFolder(folder.parent_path(),
                           folder.filename() / activityThumbnailFolder(database).filename());
}

// Removes a thumbnail from the open folder `thumbnails`; a link there goes, not what it names.
void removeThumbnail(int thumbnails, std::int64_t id) {
  ::unlinkat(thumbnails, thumbnailName(id).c_str(), 0);
}

// Thumbnails that no entry of the database names go: those of a history removed or replaced
// since they were written, and leftovers of a crash. They would be taken for the pictures of new
// entries given their ids, and count towards the size limit for ever.
void removeUnnamedThumbnails(sqlite3* db, const fs::path& folder, int thumbnails) {
  std::unordered_set<std::string> named;
  {
    const Statement s = prepare(db, "SELECT id FROM entries WHERE thumbnail != 0");
    while (step(db, s.get())) named.insert(thumbnailName(sqlite3_column_int64(s.get(), 0)));
  }
  std::vector<std::string> unnamed;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!named.contains(name)) unnamed.push_back(std::move(name));
  }
  // A folder there stays (unlinkat refuses it); a link goes, not what it names.
  for (const std::string& name : unnamed) ::unlinkat(thumbnails, name.c_str(), 0);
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

// The history has no triggers of its own: one found was put there by something else, and goes
// before it could run.
void dropTriggers(sqlite3* db) {
  std::vector<std::string> names;
  {
    const Statement s = prepare(db, "SELECT name FROM sqlite_schema WHERE type = 'trigger'");
    while (step(db, s.get())) names.push_back(columnText(s.get(), 0));
  }
  for (const std::string& name : names) {
    const std::unique_ptr<char, decltype(&sqlite3_free)> sql(
        sqlite3_mprintf("DROP TRIGGER IF EXISTS \"%w\"", name.c_str()), &sqlite3_free);
    if (sql == nullptr) throw sqliteError(db, SQLITE_NOMEM);
    exec(db, sql.get());
  }
}

// Removes the entries the condition selects, and their thumbnails (in the open folder
// `thumbnails`) once that is committed.
void removeWhere(sqlite3* db, int thumbnails, const std::string& condition) {
  std::vector<std::int64_t> pictured;
  {
    Transaction transaction(db);
    dropTriggers(db);
    const Statement s = prepare(
        db, ("SELECT id FROM entries WHERE thumbnail != 0 AND (" + condition + ")").c_str());
    while (step(db, s.get())) pictured.push_back(sqlite3_column_int64(s.get(), 0));
    exec(db, ("DELETE FROM entries WHERE " + condition).c_str());
    transaction.commit();
  }
  for (const std::int64_t id : pictured) removeThumbnail(thumbnails, id);
}

// Gives the space of removed entries back to the file system.
void compact(sqlite3* db) {
  exec(db, "PRAGMA incremental_vacuum");
  // A reader in the middle of a read keeps the log; it is truncated at a later check.
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

void removeAll(sqlite3* db, int thumbnails) {
  removeWhere(db, thumbnails, "1");
  compact(db);
}

// The file at `path` itself, a link as a link; st_nlink 0 when there is none.
struct stat fileAt(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st = {};
  return st;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_nlink != 0 && b.st_nlink != 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool sameStamp(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file is as it was when last looked at: same size, contents and status times.
bool unchanged(const struct stat& now, const struct stat& before) {
  return now.st_size == before.st_size && sameStamp(now.st_mtim, before.st_mtim) &&
         sameStamp(now.st_ctim, before.st_ctim);
}

class SqliteActivityLog final : public ActivityLog {
 public:
  SqliteActivityLog(fs::path database, Fd thumbnailFolder, Db db, ActivityStoreLimits limits)
      : database_(std::move(database)),
        thumbnails_(activityThumbnailFolder(database_)),
        thumbnailFolder_(std::move(thumbnailFolder)),
        db_(std::move(db)),
        limits_(std::move(limits)) {
    noteOpened();
  }

  std::vector<ActivityEntry> entries(const ActivityQuery& query) override {
    std::lock_guard lock(mutex_);
    return startingOverIfDamaged([&] { return readEntries(db_.get(), thumbnails_, query); });
  }

  void clear() override {
    std::lock_guard lock(mutex_);
    startingOverIfDamaged([this] {
      removeAll(db_.get(), thumbnailFolder_.get());
      return 0;
    });
  }

  std::int64_t newestId() override {
    std::lock_guard lock(mutex_);
    return startingOverIfDamaged([this] { return newestIdIn(db_.get()); });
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
  // The work, on the history now at the database's place. Damage found after opening would
  // fail every later entry too: the database is set aside and the work done again in a new one.
  template <typename Work>
  std::invoke_result_t<Work> startingOverIfDamaged(Work work) {
    try {
      followDatabase();
      return lookedAt(work());
    } catch (const Error& e) {
      if (!isDamage(e)) {
        if (db_) lookedAt(0);  // its own failed write is no one else's change
        throw;
      }
      db_.reset();
      setAside(database_, e);
      reopen();
      return lookedAt(work());
    }
  }

  // What this connection last left the file as: a later change is someone else's. Another
  // file put in its place meanwhile is left for the next operation to find.
  template <typename Result>
  Result lookedAt(Result result) {
    const struct stat now = fileAt(database_);
    if (sameFile(now, opened_)) opened_ = now;
    return result;
  }

  // A history removed, or another file put in its place (a link included), while the agent
  // runs: what follows goes to the file now there, or to a new one, never to the file that no
  // one can read any more. A file written by someone else since this connection last did
  // (damage written into it) is checked whole, from the disk: SQLite meets damage only in the
  // pages it reads, and an entry reads few of them.
  void followDatabase() {
    const struct stat now = fileAt(database_);
    if (!db_ || !sameFile(now, opened_)) {
      reopen();
    } else if (!unchanged(now, opened_)) {
      sqlite3_db_release_memory(db_.get());  // the pages this connection keeps are the old ones
      checkIntact(db_.get());
      opened_ = now;
    }
    // The thumbnails' folder removed alone: the pictures go to a new one, not into one that is
    // gone.
    if (!sameFile(fileAt(thumbnails_), thumbnailFolderOpened_)) {
      thumbnailFolder_ = openThumbnailFolder(database_);
      noteOpened();
    }
  }

  // As at the start: the folders made again if they went, the database checked, or created
  // when missing; thumbnails of the history that was there before go.
  void reopen() {
    // Closed first, and its journal files removed: SQLite leaves them at their names when its
    // database was moved or removed, and finds a database's by name, so it would read the old
    // history's pages into the file now at its place.
    db_.reset();
    for (std::size_t i = 0; i < std::size(kJournalSuffixes); ++i) {
      const fs::path journal = database_.string() + kJournalSuffixes[i];
      if (sameFile(fileAt(journal), journals_[i])) ::unlink(journal.c_str());
    }
    thumbnailFolder_ = openThumbnailFolder(database_);
    db_ = openChecked(database_);
    lastRetention_ = {};
    noteOpened();
  }

  void noteOpened() {
    removeUnnamedThumbnails(db_.get(), thumbnails_, thumbnailFolder_.get());
    if (::fstat(thumbnailFolder_.get(), &thumbnailFolderOpened_) != 0) thumbnailFolderOpened_ = {};
    opened_ = fileAt(database_);
    for (std::size_t i = 0; i < std::size(kJournalSuffixes); ++i) {
      journals_[i] = fileAt(database_.string() + kJournalSuffixes[i]);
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
      removeThumbnail(thumbnailFolder_.get(), id);
      throw;
    }
    return id;
  }

  // Pictures of the screen: a new file of the person's alone, in the folder opened at the
  // start, made beside and renamed into place. Whatever stands at the names (a crash's
  // leftover, a link) is replaced, never written through.
  bool writeThumbnail(std::int64_t id, std::string_view jpeg) {
    const int folder = thumbnailFolder_.get();
    const std::string final = thumbnailName(id);
    const std::string part = final + ".part";
    ::unlinkat(folder, part.c_str(), 0);
    {
      const Fd fd(::openat(folder, part.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd || !writeAll(fd.get(), jpeg)) {
        ::unlinkat(folder, part.c_str(), 0);
        return false;
      }
    }
    if (::renameat(folder, part.c_str(), folder, final.c_str()) != 0) {
      ::unlinkat(folder, part.c_str(), 0);
      return false;
    }
    return true;
  }

  // The thumbnails' files; a link there counts for nothing.
  std::uintmax_t thumbnailBytes() const {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(thumbnails_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code fileError;
      if (!it->is_symlink(fileError) && it->is_regular_file(fileError)) {
        const std::uintmax_t size = it->file_size(fileError);
        if (!fileError) total += size;
      }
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
    removeWhere(db_.get(), thumbnailFolder_.get(), "time_ms < " + std::to_string(cutoff));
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
      removeWhere(db_.get(), thumbnailFolder_.get(), "id <= " + std::to_string(last));
      compact(db_.get());
    }
    compact(db_.get());
  }

  const fs::path database_;
  const fs::path thumbnails_;
  std::mutex mutex_;
  Fd thumbnailFolder_;  // opened anew when the history starts over
  Db db_;
  // The database file as this connection last left it. The connection keeps the file open, so
  // no other file can be given its inode meanwhile.
  struct stat opened_ {};
  // Its write-ahead log and shared index, as opened with it.
  std::array<struct stat, std::size(kJournalSuffixes)> journals_{};
  struct stat thumbnailFolderOpened_ {};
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
    sqlite3* db = connection();
    if (db == nullptr) return;
    // The folder itself, never one a link in its place names; none: only the entries go.
    const Fd thumbnails(
        ::open(thumbnails_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    removeAll(db, thumbnails.get());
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
  Fd thumbnails = openThumbnailFolder(database);
  Db db;
  try {
    db = openChecked(database);
  } catch (const Error& e) {
    if (!isDamage(e)) throw;
    setAside(database, e);
    thumbnails = openThumbnailFolder(database);
    db = openChecked(database);
  }
  return std::make_unique<SqliteActivityLog>(database, std::move(thumbnails), std::move(db),
                                             std::move(limits));
}

std::unique_ptr<ActivityStore> openActivityStore(const fs::path& database) {
  return std::make_unique<SqliteActivityReader>(database);
}

fs::path activityDatabasePath() {
  return xdgStateHome() / (std::string(TOLVIN_APP_ID) + (testProfile() ? ".test" : "")) /
         "history.sqlite3";
}

}  // namespace tolvin
