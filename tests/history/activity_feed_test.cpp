// The Activity window's reading of the history: what it asks of the store, and the rows it
// makes of the answers, over a real store that the recorder's writer fills meanwhile.
#include "history/activity_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/activity_store_sqlite.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

// Monday 3 March 2025, 14:30 UTC.
const SystemClock::time_point kNow = SystemClock::from_time_t(1741012200);

ActivityEntry entryAt(SystemClock::time_point time, std::string description) {
  ActivityEntry e;
  e.time = time;
  e.action = "left_click";
  e.description = std::move(description);
  return e;
}

// What the feed asks of its connection.
struct Asked {
  std::vector<ActivityQuery> queries;
  int looks = 0;  // at the newest id
  bool readFails = false;
};

class RecordingStore final : public ActivityStore {
 public:
  RecordingStore(std::unique_ptr<ActivityStore> store, Asked& asked)
      : store_(std::move(store)), asked_(asked) {}
  std::vector<ActivityEntry> entries(const ActivityQuery& query) override {
    asked_.queries.push_back(query);
    if (asked_.readFails) throw std::runtime_error("disk I/O error");
    return store_->entries(query);
  }
  void clear() override {
    if (asked_.readFails) throw std::runtime_error("database is locked");
    store_->clear();
  }
  std::int64_t newestId() override {
    ++asked_.looks;
    return store_->newestId();
  }

 private:
  std::unique_ptr<ActivityStore> store_;
  Asked& asked_;
};

// The descriptions of the entries a view shows, top to bottom.
std::vector<std::string> shown(const ActivityView& view) {
  std::vector<std::string> out;
  for (const auto& row : view.rows) {
    if (row.kind == ActivityRow::Kind::kEntry) out.push_back(row.entry.description);
  }
  return out;
}

std::string note(const ActivityView& view) {
  return !view.rows.empty() && view.rows.back().kind == ActivityRow::Kind::kNote
             ? view.rows.back().text
             : "";
}

class ActivityFeedTest : public ::testing::Test {
 protected:
  std::unique_ptr<ActivityStore> open() {
    ++opens_;
    if (openFails_) throw std::runtime_error("unable to open database file");
    return std::make_unique<RecordingStore>(openActivityStore(database_), asked_);
  }
  // Entries "1" to "n", a minute apart, the last a minute ago.
  void addEntries(int n) {
    for (int i = 1; i <= n; ++i)
      log_->append(entryAt(kNow - (n - i + 1) * 1min, std::to_string(i)), {});
  }

  testing::TempDir dir_;
  const fs::path database_ = dir_.path() / "state" / "history.sqlite3";
  std::unique_ptr<ActivityLog> log_ =
      openActivityLog(database_, {.now = [] { return kNow; }});  // the recorder's side
  Asked asked_;
  int opens_ = 0;
  bool openFails_ = false;
  ActivityFeed feed_{[this] { return open(); }, /*shownLimit=*/3};
};

TEST_F(ActivityFeedTest, ReadsTheNewestEntriesThenOnlyThoseAddedSince) {
  addEntries(5);
  const ActivityView first = feed_.reload("", kNow);
  EXPECT_EQ(shown(first), (std::vector<std::string>{"5", "4", "3"}));
  EXPECT_EQ(note(first), "Showing the newest 3 entries. Search to find older ones.");
  EXPECT_TRUE(first.hasEntries);
  EXPECT_FALSE(first.searching);
  EXPECT_TRUE(first.problem.empty());

  // Nothing new: a look at the newest id, nothing read.
  asked_ = {};
  EXPECT_FALSE(feed_.update(kNow));
  EXPECT_EQ(asked_.looks, 1);
  EXPECT_TRUE(asked_.queries.empty());

  // New entries: only those after the newest read are asked for; the oldest shown give way.
  log_->append(entryAt(kNow, "6"), {});
  log_->append(entryAt(kNow, "7"), {});
  const auto next = feed_.update(kNow);
  ASSERT_TRUE(next);
  EXPECT_EQ(shown(*next), (std::vector<std::string>{"7", "6", "5"}));
  EXPECT_EQ(note(*next), "Showing the newest 3 entries. Search to find older ones.");
  ASSERT_EQ(asked_.queries.size(), 1u);
  ASSERT_TRUE(asked_.queries[0].afterId);
  EXPECT_GE(*asked_.queries[0].afterId, 4);
  // Read, so nothing new again.
  EXPECT_FALSE(feed_.update(kNow));

  // More new entries than the list shows: the newest of them, all the same.
  for (int i = 8; i <= 20; ++i) log_->append(entryAt(kNow + 1s, std::to_string(i)), {});
  const auto many = feed_.update(kNow);
  ASSERT_TRUE(many);
  EXPECT_EQ(shown(*many), (std::vector<std::string>{"20", "19", "18"}));
}

TEST_F(ActivityFeedTest, AFewEntriesNeedNoNoteAndAnEmptyHistoryHasNone) {
  EXPECT_FALSE(feed_.reload("", kNow).hasEntries);
  addEntries(2);
  const auto view = feed_.update(kNow);
  ASSERT_TRUE(view);
  EXPECT_EQ(shown(*view), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(note(*view), "");
  EXPECT_TRUE(view->hasEntries);
}

TEST_F(ActivityFeedTest, ASearchLooksThroughTheWholeHistoryAndNewEntriesItFindsJoinIt) {
  log_->append(entryAt(kNow - 1h, "Opened Firefox"), {});
  addEntries(4);
  const ActivityView found = feed_.search("firefox", kNow);
  EXPECT_TRUE(found.searching);
  EXPECT_EQ(shown(found), std::vector<std::string>{"Opened Firefox"});
  EXPECT_EQ(note(found), "");

  log_->append(entryAt(kNow, "Clicked"), {});
  log_->append(entryAt(kNow + 1s, "Opened Firefox again"), {});
  const auto more = feed_.update(kNow);
  ASSERT_TRUE(more);
  EXPECT_EQ(shown(*more), (std::vector<std::string>{"Opened Firefox again", "Opened Firefox"}));
  // A new entry the search does not find changes nothing it shows, and still counts as read.
  log_->append(entryAt(kNow + 2s, "Clicked again"), {});
  const auto same = feed_.update(kNow);
  ASSERT_TRUE(same);
  EXPECT_EQ(shown(*same), (std::vector<std::string>{"Opened Firefox again", "Opened Firefox"}));

  // Without the search: the newest, the new ones included.
  EXPECT_EQ(shown(feed_.search("  ", kNow)),
            (std::vector<std::string>{"Clicked again", "Opened Firefox again", "Clicked"}));
  EXPECT_EQ(note(feed_.search("e", kNow)), "Showing the newest 3 entries found.");
}

TEST_F(ActivityFeedTest, AHistoryClearedOrReplacedMeanwhileIsReadAgainInFull) {
  addEntries(3);
  feed_.reload("", kNow);
  // Cleared from elsewhere (`tolvin history`'s window in another process, say), then written.
  log_->clear();
  log_->append(entryAt(kNow, "after the clear"), {});
  auto view = feed_.update(kNow);
  ASSERT_TRUE(view);
  EXPECT_EQ(shown(*view), std::vector<std::string>{"after the clear"});

  // Another file in its place, its ids counting from 1 again.
  log_.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database_.string() + suffix);
  log_ = openActivityLog(database_, {.now = [] { return kNow; }});
  log_->append(entryAt(kNow, "new history"), {});
  view = feed_.update(kNow);
  ASSERT_TRUE(view);
  EXPECT_EQ(shown(*view), std::vector<std::string>{"new history"});
}

TEST_F(ActivityFeedTest, AFailedReadSaysWhyAndTheNextOneOpensTheStoreAgain) {
  addEntries(2);
  openFails_ = true;
  ActivityView view = feed_.reload("", kNow);
  EXPECT_EQ(view.problem, "Tolvin can't read the activity history: unable to open database file");
  EXPECT_TRUE(view.rows.empty());
  EXPECT_FALSE(view.hasEntries);
  openFails_ = false;
  auto again = feed_.update(kNow);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->problem.empty());
  EXPECT_EQ(shown(*again), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(opens_, 2);

  // A read that fails once the store is open: what was shown goes, and the connection too.
  asked_.readFails = true;
  log_->append(entryAt(kNow, "3"), {});
  again = feed_.update(kNow);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->problem, "Tolvin can't read the activity history: disk I/O error");
  EXPECT_TRUE(again->rows.empty());
  asked_.readFails = false;
  again = feed_.update(kNow);
  ASSERT_TRUE(again);
  EXPECT_EQ(shown(*again), (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(opens_, 3);

  // A clear that fails says so, and leaves what was read.
  asked_.readFails = true;
  EXPECT_THROW(feed_.clear(), std::runtime_error);
  asked_.readFails = false;
  EXPECT_EQ(log_->entries({}).size(), 3u);
  feed_.clear();
  EXPECT_TRUE(log_->entries({}).empty());
}

}  // namespace
}  // namespace tolvin
