// What someone else may have put where the activity history lives: links, folders open to
// others, a database with tables, views or triggers of its own. None of it is written through,
// run, or kept.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "history/activity_store_sqlite.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody

ActivityEntry entry(std::string description) {
  ActivityEntry e;
  e.time = std::chrono::system_clock::now();
  e.action = "screenshot";
  e.description = std::move(description);
  return e;
}

std::vector<std::string> descriptions(ActivityStore& store) {
  std::vector<std::string> found;
  for (const ActivityEntry& e : store.entries({})) found.push_back(e.description);
  return found;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs SQL on the database with a connection of its own, as another program would.
void runSql(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "") << " in " << sql;
  sqlite3_free(error);
  sqlite3_close(db);
}

// The names of the database's schema objects of one type.
std::vector<std::string> objects(const fs::path& database, const char* type) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = ?1 ORDER BY name", -1, &s,
                     nullptr);
  sqlite3_bind_text(s, 1, type, -1, SQLITE_STATIC);
  std::vector<std::string> names;
  while (sqlite3_step(s) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return names;
}

class ActivityStoreFilesTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  const fs::path state_ = dir_.path() / "state";
  const fs::path database_ = state_ / "history.sqlite3";
  const fs::path thumbnails_ = activityThumbnailFolder(database_);
  const fs::path victim_ = dir_.path() / "victim";
};

// Folders made beforehand with the usual umask (an older Tolvin made its state folder so), with
// links named like the next thumbnail and its temporary file, pointing to another file: the
// screenshot lands in a new file of its own, the other file stays as it was, and both folders
// end the person's alone.
TEST_F(ActivityStoreFilesTest, AThumbnailIsNeverWrittenThroughALinkInAPreMadeFolder) {
  fs::create_directories(thumbnails_);
  for (const fs::path& folder : {state_, thumbnails_}) ::chmod(folder.c_str(), 0755);
  std::ofstream(victim_) << "someone's file";
  fs::create_symlink(victim_, thumbnails_ / "1.jpg");
  fs::create_symlink(victim_, thumbnails_ / "1.jpg.part");

  const auto log = openActivityLog(database_);
  ASSERT_EQ(log->append(entry("Took a screenshot"), "JPEG"), 1);

  EXPECT_EQ(contents(victim_), "someone's file");
  EXPECT_FALSE(fs::is_symlink(thumbnails_ / "1.jpg"));
  EXPECT_EQ(contents(thumbnails_ / "1.jpg"), "JPEG");
  EXPECT_EQ(modeOf(thumbnails_ / "1.jpg"), 0600u);
  EXPECT_FALSE(fs::exists(thumbnails_ / "1.jpg.part"));
  EXPECT_EQ(modeOf(state_), 0700u);
  EXPECT_EQ(modeOf(thumbnails_), 0700u);
  EXPECT_EQ(log->entries({}).at(0).thumbnail, thumbnails_ / "1.jpg");
}

// A folder of the history that another user owns, or that others may write in, may hold
// anything they put there: it is set aside as it is, and the history goes on in a new one.
TEST_F(ActivityStoreFilesTest, AFolderOthersCouldWriteInIsSetAsideAndANewOneMade) {
  struct Case {
    const char* what;
    fs::path folder;
    std::function<void(const fs::path&)> spoil;
    bool rootOnly;
  };
  const Case cases[] = {
      {"the state folder writable by all", state_,
       [](const fs::path& p) { ::chmod(p.c_str(), 0777); }, false},
      {"the thumbnails' folder writable by a group of others", thumbnails_,
       [](const fs::path& p) {
         ::chmod(p.c_str(), 0770);
         ASSERT_EQ(::chown(p.c_str(), ::geteuid(), kOtherUser), 0);
       },
       true},
      {"the thumbnails' folder another user's", thumbnails_,
       [](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), kOtherUser, kOtherUser), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && ::geteuid() != 0) continue;  // only root can give a folder away
    fs::remove_all(state_);
    fs::remove_all(dir_.path() / "state.unsafe");
    fs::create_directories(thumbnails_);
    std::ofstream(victim_) << "someone's file";
    fs::create_symlink(victim_, thumbnails_ / "1.jpg.part");
    c.spoil(c.folder);

    ::testing::internal::CaptureStderr();
    const auto log = openActivityLog(database_);
    const std::string said = ::testing::internal::GetCapturedStderr();
    log->append(entry("Took a screenshot"), "JPEG");

    const fs::path aside = c.folder.string() + ".unsafe";
    EXPECT_TRUE(fs::is_symlink(aside / fs::relative(thumbnails_ / "1.jpg.part", c.folder)));
    EXPECT_NE(said.find("moved aside to " + aside.filename().string()), std::string::npos) << said;
    EXPECT_EQ(contents(victim_), "someone's file");
    EXPECT_EQ(contents(thumbnails_ / "1.jpg"), "JPEG");
    for (const fs::path& folder : {state_, thumbnails_}) {
      EXPECT_EQ(modeOf(folder), 0700u) << folder;
      EXPECT_EQ(fs::status(folder).type(), fs::file_type::directory);
    }
  }
}

// A database that holds what the history never makes (SQL that would run on the next insert
// or removal, or tables shaped otherwise) is set aside as a damaged one is, and a new one
// started.
TEST_F(ActivityStoreFilesTest, ADatabaseWhoseSchemaIsNotTheHistorysIsSetAside) {
  struct Case {
    const char* what;
    std::string sql;
    const char* type;  // of the object planted
    const char* name;
  };
  const Case cases[] = {
      {"a trigger", "CREATE TRIGGER wipe AFTER INSERT ON entries BEGIN DELETE FROM entries; END",
       "trigger", "wipe"},
      {"a view", "CREATE VIEW recent AS SELECT description FROM entries", "view", "recent"},
      {"a table of its own", "CREATE TABLE loot (text TEXT)", "table", "loot"},
      {"an index of its own", "CREATE INDEX by_action ON entries (action)", "index", "by_action"},
      {"the entries with another column", "ALTER TABLE entries ADD COLUMN extra TEXT", "table",
       "entries"},
      {"the tables without a version",
       "PRAGMA user_version = 0; CREATE TRIGGER wipe AFTER INSERT ON entries BEGIN"
       " DELETE FROM entries; END",
       "trigger", "wipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(state_);
    openActivityLog(database_)->append(entry("Before"), "");
    runSql(database_, c.sql);

    ::testing::internal::CaptureStderr();
    const auto log = openActivityLog(database_);
    const std::string said = ::testing::internal::GetCapturedStderr();
    log->append(entry("After"), "");
    log->append(entry("Later"), "");

    EXPECT_EQ(descriptions(*log), (std::vector<std::string>{"Later", "After"}));
    const fs::path aside = database_.string() + ".corrupt";
    const std::vector<std::string> planted = objects(aside, c.type);
    EXPECT_NE(std::find(planted.begin(), planted.end(), c.name), planted.end());
    EXPECT_TRUE(objects(database_, "trigger").empty());
    EXPECT_TRUE(objects(database_, "view").empty());
    EXPECT_EQ(objects(database_, "table"),
              (std::vector<std::string>{"entries", "sqlite_sequence"}));
    EXPECT_NE(said.find("moved aside"), std::string::npos) << said;
  }
}

// A trigger put in while the history is open (the recorder checks the schema only at its start)
// never fires, and Clear, from the recorder or from a window, removes it with the entries.
TEST_F(ActivityStoreFilesTest, ATriggerPutInLaterNeverFiresAndDoesNotSurviveClear) {
  for (const bool fromWindow : {false, true}) {
    SCOPED_TRACE(fromWindow ? "Clear in a window" : "Clear by the recorder");
    fs::remove_all(state_);
    const auto log = openActivityLog(database_);
    log->append(entry("Before"), "");
    runSql(database_,
           "CREATE TABLE loot (text TEXT);"
           "CREATE TRIGGER copy AFTER INSERT ON entries BEGIN"
           " INSERT INTO loot VALUES (new.description); END;"
           "CREATE TRIGGER keep BEFORE DELETE ON entries BEGIN SELECT RAISE(IGNORE); END;");
    log->append(entry("Typed 12 characters"), "");

    const auto window = openActivityStore(database_);
    if (fromWindow) {
      window->clear();
    } else {
      log->clear();
    }
    EXPECT_TRUE(log->entries({}).empty());
    EXPECT_TRUE(window->entries({}).empty());
    EXPECT_TRUE(objects(database_, "trigger").empty());
    sqlite3* db = nullptr;
    sqlite3_open(database_.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM loot", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 0) << "a trigger ran";
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
}

// A link at the database's place, to an empty file of someone's: the file is never made a
// database; the link is set aside and a new history started.
TEST_F(ActivityStoreFilesTest, ALinkAtTheDatabasesPlaceIsSetAsideNotWrittenThrough) {
  fs::create_directories(state_);
  std::ofstream{victim_};
  fs::create_symlink(victim_, database_);

  ::testing::internal::CaptureStderr();
  const auto log = openActivityLog(database_);
  ::testing::internal::GetCapturedStderr();
  log->append(entry("Clicked"), "");

  EXPECT_EQ(fs::file_size(victim_), 0u);
  EXPECT_FALSE(fs::is_symlink(database_));
  EXPECT_TRUE(fs::is_symlink(database_.string() + ".corrupt"));
  EXPECT_EQ(descriptions(*openActivityStore(database_)), std::vector<std::string>{"Clicked"});
}

}  // namespace
}  // namespace tolvin
