// The Activity window on the shared X display, opened from the window's menu and read and
// driven through the accessibility bus as a screen reader would, over a real store written by
// the recorder's writer. Its update timer runs on a fake clock.
#include "history/activity_window_gtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/prefs.h"
#include "fakes/fake_sleeper.h"
#include "fakes/fake_timers.h"
#include "history/activity_store_sqlite.h"
#include "history/activity_view.h"
#include "platform/subprocess.h"
#include "shell/gtk_test_support.h"
#include "shell/main_menu_gtk.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// Monday 3 March 2025, 14:30 UTC: "today" for the window.
const system_clock::time_point kNow = system_clock::from_time_t(1741012200);

ActivityEntry entry(system_clock::time_point time, std::string description, std::string action,
                    std::string error = "") {
  ActivityEntry e;
  e.time = time;
  e.description = std::move(description);
  e.action = std::move(action);
  e.ok = error.empty();
  e.error = std::move(error);
  e.duration = 12ms;
  return e;
}

// A row as the reader prints it: the entry's texts as the window writes them.
std::string row(const ActivityEntry& e, bool picture = false) {
  const ActivityRowText text = activityRowText(e);
  return text.time + " | " + text.description + " | " + text.result +
         (picture ? " | [picture]" : "");
}

std::string heading(std::vector<ActivityEntry> newestFirst) {
  return activitySessionHeading({std::move(newestFirst)}, kNow);
}

// The window's connection to the store, counting the times it reads every entry.
class CountingStore final : public ActivityStore {
 public:
  CountingStore(std::unique_ptr<ActivityStore> store, int& reads)
      : store_(std::move(store)), reads_(reads) {}
  std::vector<ActivityEntry> entries(const ActivityQuery& query) override {
    ++reads_;
    return store_->entries(query);
  }
  void clear() override { store_->clear(); }
  std::int64_t newestId() override { return store_->newestId(); }

 private:
  std::unique_ptr<ActivityStore> store_;
  int& reads_;
};

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ActivityWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void SetUp() override {
    // The window the menu bar lives in, as the web window holds it.
    main_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(main_), "Tolvin");
    gtk_window_set_default_size(GTK_WINDOW(main_), 400, 200);
    MainMenuActions actions;
    actions.showActivity = [this] { activity_.show(); };
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), buildMainMenu(GTK_WINDOW(main_), std::move(actions)), FALSE,
                       FALSE, 0);
    gtk_container_add(GTK_CONTAINER(main_), box);
    gtk_widget_show_all(main_);
    ASSERT_TRUE(testing::pumpUntil([&] { return gtk_widget_get_mapped(main_) != 0; }));
  }
  void TearDown() override {
    gtk_widget_destroy(main_);
    testing::settle();
  }

  // Runs the reader's steps beside this process, whose main loop answers it meanwhile.
  ::testing::AssertionResult reader(const std::vector<std::string>& steps) {
    std::string out;
    const auto run =
        Subprocess::spawn({.executable = "/usr/bin/python3",
                           .args =
                               [&] {
                                 std::vector<std::string> args = {std::string(TOLVIN_TESTS_DIR) +
                                                                  "/history/activity_atspi.py"};
                                 args.insert(args.end(), steps.begin(), steps.end());
                                 return args;
                               }(),
                           .onOutput = [&](std::string_view s) { out += s; },
                           .onErrorOutput = [&](std::string_view s) { out += s; }});
    if (!testing::pumpUntil([&] { return !run->running(); }, 60s)) {
      return ::testing::AssertionFailure() << "the reader did not finish";
    }
    const int code = run->wait().code;
    run->waitForOutput(2s);
    if (code != 0) return ::testing::AssertionFailure() << out;
    return ::testing::AssertionSuccess();
  }
  static std::string expect(const std::vector<std::string>& rows) {
    return "expect:" + nlohmann::json(rows).dump();
  }
  static std::string alert(const std::vector<std::string>& texts) {
    return "alert:" + nlohmann::json(texts).dump();
  }

  // Entries of two sessions: a newer one of three, and an older one of two.
  void addTwoSessions() {
    older_ = {entry(kNow - 75min, "Took a screenshot", "screenshot"),
              entry(kNow - 74min, "Opened Firefox", "open_app", "No app named Firefox")};
    newer_ = {entry(kNow - 5min, "Clicked at 640, 360", "left_click"),
              entry(kNow - 4min, "Typed 42 characters", "type"),
              entry(kNow - 3min, "Pressed Ctrl+L", "key")};
    for (const auto& e : older_) log_->append(e, {});
    for (const auto& e : newer_) log_->append(e, {});
  }
  std::vector<std::string> twoSessionRows() const {
    return {heading({newer_[2], newer_[1], newer_[0]}),
            row(newer_[2]),
            row(newer_[1]),
            row(newer_[0]),
            heading({older_[1], older_[0]}),
            row(older_[1]),
            row(older_[0])};
  }

  testing::TempDir dir_;
  testing::FakeSleeper sleeper_;
  Prefs prefs_{dir_.path() / "settings.json", sleeper_};
  testing::FakeTimers timers_;
  const std::filesystem::path database_ = dir_.path() / "state" / "history.sqlite3";
  const std::unique_ptr<ActivityLog> log_ = openActivityLog(database_);  // the recorder's side
  int reads_ = 0;
  ActivityWindow activity_{
      [this] { return std::make_unique<CountingStore>(openActivityStore(database_), reads_); },
      prefs_, timers_.schedule(), [] { return kNow; }};
  GtkWidget* main_ = nullptr;
  std::vector<ActivityEntry> older_, newer_;
};

TEST_F(ActivityWindowTest, OpensFromTheMenuNewestFirstBySessionAndShowsNewEntriesAsTheyCome) {
  addTwoSessions();
  EXPECT_EQ(activity_.window(), nullptr) << "built before it was asked for";
  ASSERT_TRUE(reader({"menu:Window/Activity", expect(twoSessionRows())}));
  EXPECT_TRUE(activity_.isVisible());

  // Nothing new: a look at the newest entry, not a read of them all.
  const int reads = reads_;
  timers_.advance(3s);
  EXPECT_EQ(reads_, reads);

  // The agent acts while the window is open: the entry joins the newest session within a second.
  const ActivityEntry next = entry(kNow - 2min, "Scrolled down 3 times", "scroll");
  log_->append(next, {});
  timers_.advance(ActivityWindow::kUpdateInterval);
  std::vector<std::string> rows = twoSessionRows();
  rows[0] = heading({next, newer_[2], newer_[1], newer_[0]});
  rows.insert(rows.begin() + 1, row(next));
  ASSERT_TRUE(reader({expect(rows)}));

  // An entry minutes later opens a session of its own, on top.
  const ActivityEntry failed = entry(kNow, "Opened Thunderbird", "open_app", "No such app");
  log_->append(failed, {});
  timers_.advance(ActivityWindow::kUpdateInterval);
  rows.insert(rows.begin(), {heading({failed}), row(failed)});
  ASSERT_TRUE(reader({expect(rows)}));

  // Closed, it stops looking; opened again (the status menu's item does the same), it is the
  // same window, up to date.
  gtk_window_close(GTK_WINDOW(activity_.window()));
  ASSERT_TRUE(testing::pumpUntil([&] { return !activity_.isVisible(); }));
  void* const window = activity_.window();
  timers_.advance(5s);
  EXPECT_EQ(timers_.pending(), 0u) << "a hidden window keeps its timer";
  const ActivityEntry later = entry(kNow + 1s, "Took a screenshot", "screenshot");
  log_->append(later, {});
  activity_.show();
  EXPECT_EQ(activity_.window(), window);
  rows[0] = heading({later, failed});
  rows.insert(rows.begin() + 1, row(later));
  ASSERT_TRUE(reader({expect(rows)}));
  EXPECT_EQ(timers_.pending(), 1u) << "showing it twice runs two timers";
  activity_.show();
  EXPECT_EQ(timers_.pending(), 1u) << "showing it twice runs two timers";
}

// A session's heading spans the entries the search shows of it.
TEST_F(ActivityWindowTest, SearchNarrowsTheListAndKeepsItsSessions) {
  addTwoSessions();
  ASSERT_TRUE(reader({"menu:Window/Activity", expect(twoSessionRows()), "search:firefox",
                      expect({heading({older_[1]}), row(older_[1])})}));
  ASSERT_TRUE(reader({"search:ed", expect({heading({newer_[2], newer_[1], newer_[0]}),
                                           row(newer_[2]), row(newer_[1]), row(newer_[0]),
                                           heading({older_[1]}), row(older_[1])})}));
  // Nothing found: no rows; an empty search shows everything again.
  ASSERT_TRUE(reader({"search:nothing like it", expect({}), "search:", expect(twoSessionRows())}));
}

TEST_F(ActivityWindowTest, ClearHistoryAsksFirstAndThenEmptiesTheStore) {
  addTwoSessions();
  const std::vector<std::string> question = {
      "Clear the activity history?",
      "Everything Tolvin recorded of what agents did on this computer, and its pictures, is "
      "removed. This can't be undone."};
  ASSERT_TRUE(reader({"menu:Window/Activity", expect(twoSessionRows()), "press:Clear History\u2026",
                      alert(question), "press:Cancel", expect(twoSessionRows())}));
  EXPECT_EQ(log_->entries({}).size(), 5u);
  ASSERT_TRUE(
      reader({"press:Clear History\u2026", alert(question), "press:Clear History", expect({})}));
  EXPECT_TRUE(log_->entries({}).empty());
}

TEST_F(ActivityWindowTest, TheSwitchWritesTheSettingAndTurningItOffOffersToClear) {
  addTwoSessions();
  const auto saved = [&]() -> nlohmann::json {
    std::ifstream in(dir_.path() / "settings.json");
    if (!in) return nullptr;
    return nlohmann::json::parse(in).value("keepActivityHistory", nlohmann::json());
  };
  const std::vector<std::string> offer = {
      "Tolvin no longer records what agents do",
      "Clear what it has recorded so far too? Otherwise it is kept for up to 7 days."};
  // Never set: on.
  ASSERT_TRUE(reader({"menu:Window/Activity", "checked:Keep activity history"}));
  EXPECT_EQ(saved(), nullptr);

  // Off: written, and the person may keep what was recorded.
  ASSERT_TRUE(reader({"press:Keep activity history", "unchecked:Keep activity history",
                      alert(offer), "press:Keep", expect(twoSessionRows())}));
  EXPECT_EQ(saved(), false);
  EXPECT_EQ(log_->entries({}).size(), 5u);

  // On again: written, no question.
  ASSERT_TRUE(reader({"press:Keep activity history", "checked:Keep activity history"}));
  EXPECT_EQ(saved(), true);

  // Off, and clear it all.
  ASSERT_TRUE(
      reader({"press:Keep activity history", alert(offer), "press:Clear History", expect({})}));
  EXPECT_EQ(saved(), false);
  EXPECT_TRUE(log_->entries({}).empty());

  // Turned on by another program meanwhile: the switch follows within a second.
  prefs_.setBool("keepActivityHistory", true);
  timers_.advance(ActivityWindow::kUpdateInterval);
  ASSERT_TRUE(reader({"checked:Keep activity history"}));
}

TEST_F(ActivityWindowTest, ScreenshotsShowTheirPictureWhichAClickEnlarges) {
  // A picture as the store keeps it: JPEG, 320 px wide.
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 320, 200);
  gdk_pixbuf_fill(picture, 0x3366ccff);
  const std::string file = (dir_.path() / "1.jpg").string();
  ASSERT_TRUE(gdk_pixbuf_save(picture, file.c_str(), "jpeg", nullptr, nullptr));
  g_object_unref(picture);
  const ActivityEntry shot = entry(kNow - 1min, "Took a screenshot", "screenshot");
  const ActivityEntry gone = entry(kNow, "Zoomed into 0, 0, 100, 100", "zoom");
  log_->append(shot, fileBytes(file));
  log_->append(gone, fileBytes(file));
  // The newer picture is removed meanwhile: its entry shows without one.
  const auto kept = log_->entries({});
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_FALSE(kept[0].thumbnail.empty());
  ASSERT_TRUE(std::filesystem::remove(kept[0].thumbnail));
  ASSERT_TRUE(reader({"menu:Window/Activity",
                      expect({heading({gone, shot}), row(gone), row(shot, /*picture=*/true)}),
                      "press:Show the picture"}));
  // The picture opens at its own size.
  bool enlarged = false;
  EXPECT_TRUE(testing::pumpUntil([&] {
    GdkWindow* top = gtk_widget_get_window(static_cast<GtkWidget*>(activity_.window()));
    for (GList* c = gdk_window_peek_children(top); c != nullptr; c = c->next) {
      int w = 0, h = 0;
      gdk_window_get_geometry(GDK_WINDOW(c->data), nullptr, nullptr, &w, &h);
      if (gdk_window_is_visible(GDK_WINDOW(c->data)) && w >= 320 && h >= 200) enlarged = true;
    }
    return enlarged;
  })) << "no picture at its own size";

  // A look at the window as it is, when asked for.
  if (const char* snapshot = std::getenv("TOLVIN_ACTIVITY_SNAPSHOT")) {
    testing::settle();
    GdkWindow* top = gtk_widget_get_window(static_cast<GtkWidget*>(activity_.window()));
    GdkPixbuf* shown = gdk_pixbuf_get_from_window(top, 0, 0, gdk_window_get_width(top),
                                                  gdk_window_get_height(top));
    ASSERT_NE(shown, nullptr);
    gdk_pixbuf_save(shown, snapshot, "png", nullptr, nullptr);
    g_object_unref(shown);
  }
}

}  // namespace
}  // namespace tolvin
