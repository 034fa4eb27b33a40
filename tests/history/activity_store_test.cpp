#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "history/activity_store_sqlite.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

// A clock the test moves by hand.
struct FakeClock {
  SystemClock::time_point now = SystemClock::time_point(std::chrono::hours(24 * 365 * 56));
  ActivityStoreLimits limits(std::uintmax_t maxBytes = std::uintmax_t(200) << 20) {
    return {
        .now = [this] { return now; }, .maxAge = std::chrono::hours(24 * 7), .maxBytes = maxBytes};
  }
};

ActivityEntry entryAt(SystemClock::time_point time, std::string description) {
  ActivityEntry e;
  e.time = time;
  e.action = "left_click";
  e.description = std::move(description);
  e.duration = 12ms;
  return e;
}

std::vector<std::string> descriptions(ActivityStore& store, ActivityQuery query = {}) {
  std::vector<std::string> found;
  for (const ActivityEntry& e : store.entries(query)) found.push_back(e.description);
  return found;
}

std::int64_t userVersion(const fs::path& database) {
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
  sqlite3_step(s);
  const std::int64_t version = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return version;
}

class ActivityStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path database = dir.path() / "state" / "history.sqlite3";
  FakeClock clock;
};

TEST_F(ActivityStoreTest, EntriesComeBackNewestFirstWithEverythingKeptAndASecondReaderSeesThem) {
  auto log = openActivityLog(database, clock.limits());
  ActivityEntry failed = entryAt(clock.now, "Opened Nothing");
  failed.action = "open_app";
  failed.ok = false;
  failed.error = "No app named Nothing";
  failed.duration = 1500ms;
  const std::int64_t first = log->append(entryAt(clock.now - 1min, "Took a screenshot"), "JPEG!");
  const std::int64_t second = log->append(failed, "");
  EXPECT_GT(second, first);

  // Another connection, as the window and `tolvin history` open it while the app writes.
  const auto reader = openActivityStore(database);
  EXPECT_EQ(reader->newestId(), second);
  const auto found = reader->entries({});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].description, "Opened Nothing");
  EXPECT_EQ(found[0].action, "open_app");
  EXPECT_FALSE(found[0].ok);
  EXPECT_EQ(found[0].error, "No app named Nothing");
  EXPECT_EQ(found[0].duration, 1500ms);
  EXPECT_EQ(found[0].time, clock.now);
  EXPECT_TRUE(found[0].thumbnail.empty());
  EXPECT_TRUE(found[1].ok);
  ASSERT_FALSE(found[1].thumbnail.empty());
  EXPECT_EQ(found[1].thumbnail.parent_path(), activityThumbnailFolder(database));
  // Pictures of the screen and what was done are the person's alone.
  EXPECT_EQ(fs::status(database).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(found[1].thumbnail).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(found[1].thumbnail.parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  std::ifstream picture(found[1].thumbnail, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(picture), {}), "JPEG!");
}

TEST_F(ActivityStoreTest, QueriesFilterBySinceSearchAndLimit) {
  auto log = openActivityLog(database, clock.limits());
  log->append(entryAt(clock.now - 3h, "Typed 4 characters"), "");
  ActivityEntry failed = entryAt(clock.now - 1h, "Opened Firefox");
  failed.ok = false;
  failed.error = "Launch FAILED";
  log->append(failed, "");
  log->append(entryAt(clock.now, "Pressed Ctrl+L"), "");
  log->append(entryAt(clock.now, "Öffnete Übersicht"), "");

  struct Query {
    ActivityQuery query;
    std::vector<std::string> expected;
  };
  const std::vector<Query> queries = {
      {{.since = clock.now - 2h}, {"Öffnete Übersicht", "Pressed Ctrl+L", "Opened Firefox"}},
      {{.search = "ctrl+l"}, {"Pressed Ctrl+L"}},
      {{.search = "launch failed"}, {"Opened Firefox"}},  // the error counts
      {{.search = "LEFT_CLICK", .limit = 2}, {"Öffnete Übersicht", "Pressed Ctrl+L"}},
      {{.search = "übersicht"}, {"Öffnete Übersicht"}},  // case beyond ASCII
      {{.search = "100%"}, {}},
      // Every word, in any order, each in one of the texts: the window's search.
      {{.search = " failed\topened "}, {"Opened Firefox"}},
      {{.search = "firefox ctrl"}, {}},
      {{.since = clock.now - 2h, .search = "characters"}, {}},
      {{.search = "  "},
       {"Öffnete Übersicht", "Pressed Ctrl+L", "Opened Firefox", "Typed 4 characters"}},
      // Only those added after an entry (ids 1 to 4 in the order written above).
      {{.afterId = 2}, {"Öffnete Übersicht", "Pressed Ctrl+L"}},
      {{.afterId = 0},
       {"Öffnete Übersicht", "Pressed Ctrl+L", "Opened Firefox", "Typed 4 characters"}},
      {{.afterId = 4}, {}},
      {{.search = "ctrl", .afterId = 2}, {"Pressed Ctrl+L"}},
      {{.limit = 1, .afterId = 1}, {"Öffnete Übersicht"}},
      {{.since = clock.now - 2h, .afterId = 1},
       {"Öffnete Übersicht", "Pressed Ctrl+L", "Opened Firefox"}},
  };
  for (const Query& q : queries) {
    EXPECT_EQ(descriptions(*log, q.query), q.expected)
        << q.query.search << " after " << q.query.afterId.value_or(-1);
  }
}

TEST_F(ActivityStoreTest, ClearRemovesEntriesAndThumbnailsAndIdsKeepGrowing) {
  auto log = openActivityLog(database, clock.limits());
  const std::int64_t before = log->append(entryAt(clock.now, "Took a screenshot"), "JPEG");
  log->clear();
  EXPECT_TRUE(log->entries({}).empty());
  EXPECT_EQ(log->newestId(), 0);
  EXPECT_TRUE(fs::is_empty(activityThumbnailFolder(database)));
  EXPECT_GT(log->append(entryAt(clock.now, "Took a screenshot"), "JPEG"), before);
}

TEST_F(ActivityStoreTest, EntriesOlderThanAWeekGoAtStartAndHourly) {
  auto log = openActivityLog(database, clock.limits());
  log->append(entryAt(clock.now - std::chrono::hours(24 * 7) + 30min, "Oldest"), "JPEG");
  log->append(entryAt(clock.now - std::chrono::hours(24 * 6), "Six days"), "");
  log->removeExpired();
  EXPECT_EQ(descriptions(*log), (std::vector<std::string>{"Six days", "Oldest"}));

  // Within the hour nothing is checked; once it has passed, the next entry checks.
  clock.now += 59min;
  log->append(entryAt(clock.now, "New"), "");
  EXPECT_EQ(descriptions(*log).size(), 3u);
  clock.now += 2min;
  log->append(entryAt(clock.now, "Newer"), "");
  EXPECT_EQ(descriptions(*log), (std::vector<std::string>{"Newer", "New", "Six days"}));
  EXPECT_TRUE(fs::is_empty(activityThumbnailFolder(database)));  // its thumbnail went with it

  // A history opened after a week away is cut when the writer starts.
  log.reset();
  clock.now += std::chrono::hours(24 * 7) + 1min;
  auto later = openActivityLog(database, clock.limits());
  later->removeExpired();
  EXPECT_TRUE(later->entries({}).empty());
}

TEST_F(ActivityStoreTest, OverTheSizeLimitTheOldestGoUntilItFits) {
  const std::uintmax_t limit = 600 * 1024;
  auto log = openActivityLog(database, clock.limits(limit));
  const std::string thumbnail(20 * 1024, 'j');
  for (int i = 0; i < 40; ++i) {
    log->append(entryAt(clock.now, "Screenshot " + std::to_string(i)), thumbnail);
  }
  ASSERT_GT(log->bytesOnDisk(), limit);
  log->removeExpired();
  EXPECT_LE(log->bytesOnDisk(), limit);
  const auto kept = descriptions(*log);
  ASSERT_FALSE(kept.empty());
  EXPECT_GT(kept.size(), 20u);  // not emptied: only what did not fit
  EXPECT_EQ(kept.front(), "Screenshot 39");
  EXPECT_EQ(kept.back(), "Screenshot " + std::to_string(40 - kept.size()));
  std::size_t pictures = 0;
  for (const auto& file : fs::directory_iterator(activityThumbnailFolder(database))) {
    (void)file;
    ++pictures;
  }
  EXPECT_EQ(pictures, kept.size());
}

// Files that are not a database, or not one SQLite can read.
const std::vector<std::string> kGarbage = {
    "not a database at all", std::string(8192, '\x5a'),
    std::string("SQLite format 3") + '\0' + std::string(4000, '\xff')};

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Overwrites the file in place, as a disk fault would: whoever has it open keeps it open.
void scribbleOver(const fs::path& file) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out << std::string(fs::file_size(file), '\x5a');
}

TEST_F(ActivityStoreTest, EntriesAreNewestFirstByTimeThenByWhenAdded) {
  auto log = openActivityLog(database, clock.limits());
  log->append(entryAt(clock.now, "Clicked"), "");
  // A coding task is dated when it finished, and may be added after a later command.
  log->append(entryAt(clock.now - 5min, "Finished a coding task"), "");
  log->append(entryAt(clock.now, "Pressed Ctrl+L"), "");
  log->append(entryAt(clock.now + 1s, "Typed 3 characters"), "");
  const std::vector<std::string> expected = {"Typed 3 characters", "Pressed Ctrl+L", "Clicked",
                                             "Finished a coding task"};
  EXPECT_EQ(descriptions(*log), expected);
  EXPECT_EQ(descriptions(*openActivityStore(database)), expected);
  EXPECT_EQ(descriptions(*log, {.limit = 1}), std::vector<std::string>{"Typed 3 characters"});
}

// Readers never make, check or move the history: that is the recorder's, which may be writing.
TEST_F(ActivityStoreTest, AReaderOfAMissingHistoryReadsNothingCreatesNothingAndSeesItLater) {
  const auto reader = openActivityStore(database);
  EXPECT_TRUE(reader->entries({}).empty());
  EXPECT_EQ(reader->newestId(), 0);
  reader->clear();
  EXPECT_FALSE(fs::exists(database));
  EXPECT_FALSE(fs::exists(database.parent_path()));

  auto log = openActivityLog(database, clock.limits());
  const std::int64_t id = log->append(entryAt(clock.now, "Took a screenshot"), "JPEG");
  EXPECT_EQ(reader->newestId(), id);
  EXPECT_EQ(descriptions(*reader), std::vector<std::string>{"Took a screenshot"});
  // Clearing from a window removes the writer's entries and pictures alike.
  reader->clear();
  EXPECT_TRUE(log->entries({}).empty());
  EXPECT_TRUE(fs::is_empty(activityThumbnailFolder(database)));
}

TEST_F(ActivityStoreTest, AReaderReportsAnUnreadableDatabaseAndLeavesItWhereItIs) {
  for (const std::string& garbage : kGarbage) {
    fs::remove_all(dir.path() / "state");
    fs::create_directories(activityThumbnailFolder(database));
    std::ofstream(database, std::ios::binary) << garbage;
    std::ofstream(activityThumbnailFolder(database) / "7.jpg") << "old";

    EXPECT_THROW(openActivityStore(database), Error) << garbage.substr(0, 10);
    EXPECT_EQ(contents(database), garbage);
    EXPECT_TRUE(fs::exists(activityThumbnailFolder(database) / "7.jpg"));
    EXPECT_FALSE(fs::exists(database.string() + ".corrupt"));
  }
}

// Damage that appears while the recorder runs: the entry goes to a new database, and so do the
// following ones, instead of each failing in turn.
TEST_F(ActivityStoreTest, DamageFoundByAnOpenWriterSetsTheDatabaseAsideAndStartsANewOne) {
  auto log = openActivityLog(database, clock.limits());
  log->append(entryAt(clock.now, "Before"), "JPEG");
  const auto reader = openActivityStore(database);
  ASSERT_EQ(descriptions(*reader), std::vector<std::string>{"Before"});
  for (const char* suffix : {"", "-wal", "-shm"}) scribbleOver(database.string() + suffix);

  log->append(entryAt(clock.now, "After"), "");
  log->append(entryAt(clock.now + 1s, "Later"), "");
  EXPECT_EQ(descriptions(*log), (std::vector<std::string>{"Later", "After"}));
  EXPECT_TRUE(fs::exists(database.string() + ".corrupt"));
  EXPECT_TRUE(fs::exists(activityThumbnailFolder(database).string() + ".corrupt/1.jpg"));
  EXPECT_EQ(userVersion(database), kActivitySchemaVersion);
  // A window open meanwhile follows to the new history.
  EXPECT_EQ(descriptions(*reader), (std::vector<std::string>{"Later", "After"}));
}

int singleIntOf(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  const int value = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
  sqlite3_finalize(s);
  return value;
}

// Writes every page of the history into the file itself, none left only in its write-ahead log.
void checkpoint(const fs::path& database) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// Damages the leftmost leaf page of a table's or an index's b-tree, as a stray write would:
// the header and every other page stay sound, so SQLite reads the file as a database and
// reports the damage (SQLITE_CORRUPT) only when it reads that page, which an insert at the
// newest end of the history never does.
void damageOldestLeaf(const fs::path& database, const std::string& btree) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  const int pageSize = singleIntOf(db, "PRAGMA page_size");
  int page = singleIntOf(db, "SELECT rootpage FROM sqlite_schema WHERE name = '" + btree + "'");
  sqlite3_close(db);
  ASSERT_GT(page, 1);
  std::fstream file(database, std::ios::binary | std::ios::in | std::ios::out);
  const auto byteAt = [&](int p, int offset) {
    file.seekg(std::streamoff(p - 1) * pageSize + offset);
    return static_cast<unsigned char>(file.get());
  };
  int depth = 0;
  // Interior pages (2: index, 5: table) lead down by the left child of their first cell.
  for (unsigned char type = byteAt(page, 0); type == 2 || type == 5; type = byteAt(page, 0)) {
    const int cell = byteAt(page, 12) << 8 | byteAt(page, 13);
    page = byteAt(page, cell) << 24 | byteAt(page, cell + 1) << 16 | byteAt(page, cell + 2) << 8 |
           byteAt(page, cell + 3);
    ++depth;
  }
  ASSERT_GT(depth, 0) << btree << " has a single page, which every insert reads";
  file.seekp(std::streamoff(page - 1) * pageSize);
  file << std::string(std::size_t(pageSize), '\x5a');
  file.close();
  // Written a moment after the writer's last entry, as another program's write would be.
  fs::last_write_time(database, fs::last_write_time(database) + 1s);
}

// A database damaged inside, its header sound (SQLITE_CORRUPT, not SQLITE_NOTADB), whether
// before the writer opens it or while it runs: it is set aside at the next entry, which goes to
// a new one, and `tolvin history` reads that.
TEST_F(ActivityStoreTest, ADatabaseDamagedInsideIsSetAsideAtOpenOrAtTheNextEntry) {
  for (const char* btree : {"entries", "entries_by_time"}) {
    for (const bool whileOpen : {false, true}) {
      SCOPED_TRACE(std::string(btree) + (whileOpen ? ", while the writer runs" : ", at open"));
      fs::remove_all(dir.path() / "state");
      auto log = openActivityLog(database, clock.limits());
      // Enough entries that the table and its index each take several pages.
      for (int i = 0; i < 600; ++i) {
        log->append(entryAt(clock.now, "Entry " + std::to_string(i) + std::string(40, '.')), "");
      }
      checkpoint(database);
      if (whileOpen) {
        // The writer has read the pages since (it keeps them in its cache), and the damage
        // does not go through SQLite, so nothing tells its connection that they changed.
        log->newestId();
      } else {
        log.reset();
      }
      damageOldestLeaf(database, btree);

      ::testing::internal::CaptureStderr();
      if (!whileOpen) ASSERT_NO_THROW(log = openActivityLog(database, clock.limits()));
      ASSERT_NO_THROW(log->append(entryAt(clock.now + 1s, "After"), ""));
      const std::string said = ::testing::internal::GetCapturedStderr();

      EXPECT_NE(said.find("moved aside"), std::string::npos) << said;
      EXPECT_TRUE(fs::exists(database.string() + ".corrupt"));
      EXPECT_EQ(descriptions(*openActivityStore(database)), std::vector<std::string>{"After"});
    }
  }
}

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& file : fs::directory_iterator(folder)) names.push_back(file.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The history removed or replaced while the agent runs (by the person, or a backup put back):
// the next entry goes to the file now at its place, or to a new one, where `tolvin history` and
// an open window read it, never to the file no one can read any more; the thumbnails no entry
// there names go, so they neither pass for new entries' pictures nor count towards the size.
TEST_F(ActivityStoreTest, AHistoryRemovedOrReplacedWhileTheWriterRunsIsFollowed) {
  const fs::path state = dir.path() / "state";
  const fs::path other = dir.path() / "other" / "history.sqlite3";
  const fs::path victim = dir.path() / "victim";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> expected;
    std::vector<std::string> thumbnails;  // the last one is the new entry's
  };
  const std::vector<Case> cases = {
      {"removed with its journal files",
       [&] {
         for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix);
       },
       {"After"},
       {"1.jpg"}},
      {"removed alone", [&] { fs::remove(database); }, {"After"}, {"1.jpg"}},
      {"removed with its folder", [&] { fs::remove_all(state); }, {"After"}, {"1.jpg"}},
      {"its thumbnails' folder removed alone",
       [&] { fs::remove_all(activityThumbnailFolder(database)); },
       {"After", "Before", "Before", "Before"},
       {"4.jpg"}},
      {"replaced by another history",
       [&] {
         openActivityLog(other, clock.limits())->append(entryAt(clock.now, "Restored"), "old");
         fs::rename(other, database);
       },
       {"After", "Restored"},
       {"1.jpg", "2.jpg"}},
      {"replaced by a link",
       [&] {
         std::ofstream{victim};
         fs::remove(database);
         fs::create_symlink(victim, database);
       },
       {"After"},
       {"1.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(state);
    fs::remove_all(other.parent_path());
    auto log = openActivityLog(database, clock.limits());
    for (int i = 0; i < 3; ++i) log->append(entryAt(clock.now, "Before"), "old");
    const auto window = openActivityStore(database);
    ASSERT_EQ(descriptions(*window).size(), 3u);
    c.change();

    ::testing::internal::CaptureStderr();
    log->append(entryAt(clock.now + 1s, "After"), "new");
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(descriptions(*openActivityStore(database)), c.expected);
    EXPECT_EQ(descriptions(*window), c.expected);
    EXPECT_EQ(descriptions(*log), c.expected);
    EXPECT_EQ(filesIn(activityThumbnailFolder(database)), c.thumbnails);
    EXPECT_EQ(contents(activityThumbnailFolder(database) / c.thumbnails.back()), "new");
    if (fs::exists(victim)) EXPECT_EQ(fs::file_size(victim), 0u);
  }
}

// A file that is not a database, at the database's place, with thumbnails of its own.
TEST_F(ActivityStoreTest, AnUnreadableDatabaseIsSetAsideAndANewOneStarts) {
  for (const std::string& garbage : kGarbage) {
    fs::remove_all(dir.path() / "state");
    fs::create_directories(activityThumbnailFolder(database));
    std::ofstream(database, std::ios::binary) << garbage;
    std::ofstream(activityThumbnailFolder(database) / "7.jpg") << "old";

    auto log = openActivityLog(database, clock.limits());
    EXPECT_TRUE(log->entries({}).empty());
    log->append(entryAt(clock.now, "Took a screenshot"), "new");
    EXPECT_EQ(descriptions(*log), std::vector<std::string>{"Took a screenshot"});
    EXPECT_EQ(userVersion(database), kActivitySchemaVersion);

    std::ifstream aside(database.string() + ".corrupt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), garbage);
    EXPECT_TRUE(fs::exists(activityThumbnailFolder(database).string() + ".corrupt/7.jpg"));
    EXPECT_FALSE(fs::exists(activityThumbnailFolder(database) / "7.jpg"));
  }
}

// A history written before it kept no text the service sent is cleaned when it is next opened:
// the rows lose that text, and no byte of it stays in the files.
TEST_F(ActivityStoreTest, AnEarlierHistoryLosesTheTextItKeptOfCommands) {
  fs::create_directories(database.parent_path());
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    std::string sql =
        "CREATE TABLE entries ( id INTEGER PRIMARY KEY AUTOINCREMENT, time_ms INTEGER NOT NULL,"
        " action TEXT NOT NULL, description TEXT NOT NULL, ok INTEGER NOT NULL,"
        " error TEXT NOT NULL, duration_ms INTEGER NOT NULL, thumbnail INTEGER NOT NULL);"
        "CREATE INDEX entries_by_time ON entries (time_ms);"
        "PRAGMA journal_mode = WAL; PRAGMA user_version = 1;"
        "INSERT INTO entries VALUES (1, T1, 'key', 'Pressed P', 1, '', 5, 0),"
        " (2, T2, 'key', 'Pressed Hunter2', 0, 'Unknown key hunter2', 5, 0),"
        " (3, T3, 'hold_key', 'Held S3cr3t', 0, 'Unknown key S3cr3t', 5, 0),"
        " (4, T4, 'left_click', 'Clicked at 10, 10 with Tr0ub4dor&3', 1, '', 5, 0),"
        " (5, T5, 'open_app', 'Opened https://bank.example/reset?token=SECRET-TOKEN-42', 1,"
        " '', 5, 0),"
        " (6, T6, 'p4ssw0rd-as-action', 'Asked for the unknown action p4ssw0rd-as-action', 0,"
        " 'Unknown action p4ssw0rd-as-action', 5, 0),"
        " (7, T7, 'type', 'Typed 3 characters', 0, 'cannot type \u00e9Zq9', 5, 0),"
        " (8, T8, 'screenshot', 'Took a screenshot', 1, '', 5, 0),"
        " (9, T9, 'scroll', 'Scrolled sup3rsecre 3 steps', 1, '', 5, 0),"
        " (10, T10, 'scroll', 'Scrolled down 3 steps', 1, '', 5, 0);";
    // Written a few seconds before now, so the week the history keeps holds them.
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now.time_since_epoch()).count();
    for (int n = 1; n <= 10; ++n) {
      const std::string mark = "T" + std::to_string(n) + ",";
      sql.replace(sql.find(mark), mark.size(), std::to_string(now - 11'000 + n * 1000) + ",");
    }
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  {
    auto log = openActivityLog(database, clock.limits());
    std::vector<std::string> kept;
    for (const ActivityEntry& e : log->entries({})) kept.push_back(e.description + "|" + e.error);
    EXPECT_EQ(kept, (std::vector<std::string>{
                        "Scrolled down 3 steps|", "Scrolled|", "Took a screenshot|",
                        "Typed 3 characters|", "Asked for an unknown action|", "Opened an app|",
                        "Clicked at 10, 10|", "Held a key|", "Pressed a key|", "Pressed a key|"}));
    EXPECT_EQ(userVersion(database), kActivitySchemaVersion);
  }
  for (const char* suffix : {"", "-wal"}) {
    std::ifstream in(database.string() + suffix, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    for (const char* secret : {"Hunter2", "hunter2", "S3cr3t", "Tr0ub4dor", "bank.example",
                               "SECRET-TOKEN", "p4ssw0rd", "Zq9", "Pressed P", "sup3rsecre"}) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << suffix;
    }
  }
}

TEST_F(ActivityStoreTest, SchemaVersionIsWrittenKeptAndANewerOneIsLeftAlone) {
  openActivityLog(database, clock.limits())->append(entryAt(clock.now, "Kept"), "");
  EXPECT_EQ(userVersion(database), kActivitySchemaVersion);
  EXPECT_EQ(descriptions(*openActivityStore(database)), std::vector<std::string>{"Kept"});

  // A later version's history is neither rewritten nor set aside.
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_THROW(openActivityStore(database), Error);
  EXPECT_EQ(userVersion(database), 99);
  EXPECT_FALSE(fs::exists(database.string() + ".corrupt"));
}

TEST_F(ActivityStoreTest, DatabaseLivesInTheStateFolderOfTheProfile) {
  EXPECT_EQ(activityDatabasePath().filename(), "history.sqlite3");
  EXPECT_EQ(activityThumbnailFolder(database), dir.path() / "state" / "history-thumbnails");
}

}  // namespace
}  // namespace tolvin
