// The Activity window on the shared X display, opened from the window's menu and read and
// driven through the accessibility bus as a screen reader would, over a real store written by
// the recorder's writer. Its update timer runs on a fake clock. A list of a thousand rows is
// read in the process (the bus would take seconds for it), while the window manager's pings
// are answered.
// Before Xlib, whose macros (Bool, None) clash with its names.
#include <gtest/gtest.h>

#include "history/activity_window_gtk.h"

#include <gtk/gtk.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/prefs.h"
#include "fakes/fake_sleeper.h"
#include "fakes/fake_timers.h"
#include "history/activity_store_sqlite.h"
#include "platform/subprocess.h"
#include "shell/gtk_test_support.h"
#include "shell/main_menu_gtk.h"
#include "support/temp_dir.h"

// Xlib last: its macros.
#include <gdk/gdkx.h>

#include "faults/window_ping.h"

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

// What the window asked of the store, from whichever thread it asks.
struct StoreCalls {
  std::atomic<int> reads{0};  // entries read, whatever the query
  std::atomic<int> looks{0};  // looks at the newest id
  std::atomic<bool> clearFails{false};
  std::mutex mutex;
  std::vector<std::string> searchesBegun, searchesDone;  // under mutex
  std::string held;                                      // a search kept waiting, under mutex
  std::condition_variable released;

  bool searched(const std::string& search, bool done) {
    std::lock_guard lock(mutex);
    const auto& list = done ? searchesDone : searchesBegun;
    return std::find(list.begin(), list.end(), search) != list.end();
  }
  // Keeps the search for `search` waiting until release(), at most 5 s.
  void hold(const std::string& search) {
    std::lock_guard lock(mutex);
    held = search;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      held.clear();
    }
    released.notify_all();
  }
  void waitIfHeld(const std::string& search) {
    std::unique_lock lock(mutex);
    released.wait_for(lock, 5s, [&] { return held.empty() || held != search; });
  }
};

// The window's connection to the store, counting what it is asked; its clear fails while
// `clearFails` is set.
class CountingStore final : public ActivityStore {
 public:
  CountingStore(std::unique_ptr<ActivityStore> store, StoreCalls& calls)
      : store_(std::move(store)), calls_(calls) {}
  std::vector<ActivityEntry> entries(const ActivityQuery& query) override {
    if (!query.search.empty()) {
      {
        std::lock_guard lock(calls_.mutex);
        calls_.searchesBegun.push_back(query.search);
      }
      calls_.waitIfHeld(query.search);
    }
    std::vector<ActivityEntry> found = store_->entries(query);
    ++calls_.reads;
    if (!query.search.empty()) {
      std::lock_guard lock(calls_.mutex);
      calls_.searchesDone.push_back(query.search);
    }
    return found;
  }
  void clear() override {
    if (calls_.clearFails) throw std::runtime_error("database is locked");
    store_->clear();
  }
  std::int64_t newestId() override {
    ++calls_.looks;
    return store_->newestId();
  }

 private:
  std::unique_ptr<ActivityStore> store_;
  StoreCalls& calls_;
};

// The rows the window's list holds, top to bottom, written as the accessibility reader writes
// them: a row's texts joined by " | ", "[picture]" for its picture.
void collectTexts(GtkWidget* widget, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(widget)) {
    if (const char* text = gtk_label_get_text(GTK_LABEL(widget)); text != nullptr && *text) {
      out.push_back(text);
    }
    return;
  }
  if (GTK_IS_BUTTON(widget)) {
    out.push_back("[picture]");
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr; c = c->next) collectTexts(GTK_WIDGET(c->data), out);
  g_list_free(children);
}

// The first widget of `type` in `widget`, depth first.
GtkWidget* findWidget(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
    found = findWidget(GTK_WIDGET(c->data), type);
  }
  g_list_free(children);
  return found;
}

// The list's rows, top to bottom, however the window holds them (a grid's children go by
// their row).
void collectRows(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  if (GTK_IS_LIST_BOX_ROW(widget)) {
    out.push_back(widget);
    return;
  }
  if (GTK_IS_GRID(widget)) {
    for (int row = 0; GtkWidget* child = gtk_grid_get_child_at(GTK_GRID(widget), 0, row); ++row) {
      collectRows(child, out);
    }
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr; c = c->next) collectRows(GTK_WIDGET(c->data), out);
  g_list_free(children);
}

std::vector<GtkWidget*> listRows(void* window) {
  std::vector<GtkWidget*> rows;
  if (window != nullptr) collectRows(static_cast<GtkWidget*>(window), rows);
  return rows;
}

std::string rowText(GtkWidget* row) {
  std::vector<std::string> texts;
  collectTexts(row, texts);
  std::string text;
  for (const auto& t : texts) text += (text.empty() ? "" : " | ") + t;
  return text;
}

std::vector<std::string> listedRows(void* window) {
  std::vector<std::string> rows;
  for (GtkWidget* row : listRows(window)) rows.push_back(rowText(row));
  return rows;
}

// Runs the main loop as the application does, waiting in it (never beside it, which would
// keep a ping waiting), until `done` holds or `limit` has passed.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Wakes the loop now and then to look again also when nothing happens.
  const guint wake = g_timeout_add(
      10, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = false;
  while (!(held = done()) && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(wake);
  return held;
}

// The descriptions of the entries among `rows` (a heading or a note has one text only).
std::vector<std::string> listedDescriptions(const std::vector<std::string>& rows) {
  std::vector<std::string> found;
  for (const auto& row : rows) {
    const auto first = row.find(" | ");
    if (first == std::string::npos) continue;
    const auto second = row.find(" | ", first + 3);
    found.push_back(row.substr(first + 3, second - first - 3));
  }
  return found;
}

// Pings `window` as the window manager does, from a thread of its own, one ping at a time
// every 20 ms until stopped: the slowest answer (a ping left unanswered for 5 s counts as 5 s).
class PingWatch {
 public:
  explicit PingWatch(Window window)
      : thread_([this, window] {
          testing::WindowManagerPing wm(gdk_display_get_name(gdk_display_get_default()));
          opened_ = wm.open();
          while (opened_ && !stop_) {
            const auto took = wm.answerTime(window, 5s);
            slowest_ = std::max(slowest_, took.value_or(5s));
            ++pings_;
            std::this_thread::sleep_for(20ms);  // the pace of the pings
          }
          done_ = true;
        }) {}
  ~PingWatch() { stopped(); }
  // Ends the pings (the main loop answers the last one meanwhile); then the figures may be
  // read.
  PingWatch& stopped() {
    stop_ = true;
    runUntil([&] { return done_.load(); });
    if (thread_.joinable()) thread_.join();
    return *this;
  }
  bool opened() const { return opened_; }
  std::chrono::microseconds slowest() const { return slowest_; }
  int pings() const { return pings_; }

 private:
  std::atomic<bool> stop_{false}, done_{false};
  bool opened_ = false;                   // written by the thread, read once it has ended
  std::chrono::microseconds slowest_{0};  // likewise
  int pings_ = 0;                         // likewise
  std::thread thread_;
};

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ActivityWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The rows' times as written below: UTC, on a 24-hour clock.
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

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
  static std::vector<std::string> twoSessionRows() {
    return {"Today, 14:25 \u2013 14:27",          "14:27 | Pressed Ctrl+L | Done",
            "14:26 | Typed 42 characters | Done", "14:25 | Clicked at 640, 360 | Done",
            "Today, 13:15 \u2013 13:16",          "13:16 | Opened Firefox | No app named Firefox",
            "13:15 | Took a screenshot | Done"};
  }
  std::unique_ptr<ActivityStore> openCounted() {
    return std::make_unique<CountingStore>(openActivityStore(database_), calls_);
  }

  testing::TempDir dir_;
  testing::FakeSleeper sleeper_;
  Prefs prefs_{dir_.path() / "settings.json", sleeper_};
  testing::FakeTimers timers_;
  const std::filesystem::path database_ = dir_.path() / "state" / "history.sqlite3";
  const std::unique_ptr<ActivityLog> log_ = openActivityLog(database_);  // the recorder's side
  StoreCalls calls_;
  ActivityWindow activity_{[this] { return openCounted(); }, prefs_, timers_.schedule(),
                           [] { return kNow; }};
  GtkWidget* main_ = nullptr;
  std::vector<ActivityEntry> older_, newer_;
};

TEST_F(ActivityWindowTest, OpensFromTheMenuNewestFirstBySessionAndShowsNewEntriesAsTheyCome) {
  addTwoSessions();
  EXPECT_EQ(activity_.window(), nullptr) << "built before it was asked for";
  ASSERT_TRUE(reader({"menu:Window/Activity", expect(twoSessionRows())}));
  EXPECT_TRUE(activity_.isVisible());

  // Nothing new: a look at the newest entry, not a read of them all.
  const int reads = calls_.reads;
  for (int tick = 0; tick < 3; ++tick) {
    const int looks = calls_.looks;
    timers_.advance(ActivityWindow::kUpdateInterval);
    ASSERT_TRUE(testing::pumpUntil([&] { return calls_.looks > looks; }));
  }
  testing::settle();
  EXPECT_EQ(calls_.reads, reads);

  // The agent acts while the window is open: the entry joins the newest session within a second.
  const ActivityEntry next = entry(kNow - 2min, "Scrolled down 3 times", "scroll");
  log_->append(next, {});
  timers_.advance(ActivityWindow::kUpdateInterval);
  std::vector<std::string> rows = twoSessionRows();
  rows[0] = "Today, 14:25 \u2013 14:28";
  rows.insert(rows.begin() + 1, "14:28 | Scrolled down 3 times | Done");
  ASSERT_TRUE(reader({expect(rows)}));

  // An entry minutes later opens a session of its own, on top.
  const ActivityEntry failed = entry(kNow, "Opened Thunderbird", "open_app", "No such app");
  log_->append(failed, {});
  timers_.advance(ActivityWindow::kUpdateInterval);
  rows.insert(rows.begin(), {"Today, 14:30", "14:30 | Opened Thunderbird | No such app"});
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
  rows[0] = "Today, 14:30";  // within the minute
  rows.insert(rows.begin() + 1, "14:30 | Took a screenshot | Done");
  ASSERT_TRUE(reader({expect(rows)}));
  EXPECT_EQ(timers_.pending(), 1u) << "showing it twice runs two timers";
  activity_.show();
  EXPECT_EQ(timers_.pending(), 1u) << "showing it twice runs two timers";
}

// A history of 100,000 entries: the window opens, takes new entries one by one and searches, and
// the application's main window answers the window manager's pings within 50 ms throughout.
TEST_F(ActivityWindowTest, AHundredThousandEntriesNeverKeepTheWindowManagerWaiting) {
  // The writer of this test dates its entries by the window's clock, so that none is too old
  // to keep; the history is written in one statement.
  const auto writer = openActivityLog(database_, {.now = [] { return kNow; }});
  constexpr int kEntries = 100'000;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database_.c_str(), &db), SQLITE_OK);
    // Entry i one second after i - 1, a new session every 100 entries, the newest 10 minutes
    // ago: "Clicked at i, 360".
    const std::string n = std::to_string(kEntries);
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
        ") INSERT INTO entries (time_ms, action, description, ok, error, duration_ms, thumbnail)"
        " SELECT " +
        std::to_string(system_clock::to_time_t(kNow - 10min) * 1000) + " - (" + n +
        " - i) * 1000 - ((" + n +
        " - i) / 100) * 180000, 'left_click', 'Clicked at ' || i || ', 360', 1, '', 12, 0 FROM n";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  ASSERT_EQ(log_->newestId(), kEntries);
  const auto foundBy = [&](const std::string& text) {
    std::vector<std::string> found;
    for (const auto& e : log_->entries({.search = text, .limit = ActivityWindow::kShownLimit})) {
      found.push_back(e.description);
    }
    return found;
  };
  const std::vector<std::string> rare = foundBy("4242"), many = foundBy("clicked");
  ASSERT_EQ(rare.size(), 20u);

  // The application's main window, as the window manager sees it.
  PingWatch pings(gdk_x11_window_get_xid(gtk_widget_get_window(main_)));
  // Looks at the list that cost little (the rows' texts are read only when the ends are right).
  const auto rows = [&] { return listRows(activity_.window()); };
  const auto firstEntry = [&] {
    for (GtkWidget* row : rows()) {
      const auto shown = listedDescriptions({rowText(row)});
      if (!shown.empty()) return shown.front();
    }
    return std::string();
  };
  const auto lastRow = [&] {
    const auto shown = rows();
    return shown.empty() ? std::string() : rowText(shown.back());
  };
  const auto descriptions = [&] { return listedDescriptions(listedRows(activity_.window())); };
  const std::string newestNote = "Showing the newest 1,000 entries. Search to find older ones.";
  const std::string foundNote = "Showing the newest 1,000 entries found.";

  activity_.show();
  ASSERT_TRUE(runUntil([&] {
    return lastRow() == newestNote && firstEntry() == "Clicked at 100000, 360";
  })) << rows().size()
      << " rows";
  EXPECT_EQ(descriptions().size(), ActivityWindow::kShownLimit);
  // The rows shown are kept as new entries come: watched for their end.
  std::vector<GWeakRef> kept(3);
  for (std::size_t i = 0; i < kept.size(); ++i) g_weak_ref_init(&kept[i], rows()[i + 1]);

  // New entries one by one: each on top, in a session of its own 10 minutes after the rest;
  // as many rows as before.
  const std::size_t rowCount = rows().size();
  for (int i = 1; i <= 8; ++i) {
    const std::string opened = "Opened App " + std::to_string(i);
    writer->append(entry(kNow + std::chrono::seconds(i), opened, "open_app"), {});
    timers_.advance(ActivityWindow::kUpdateInterval);
    ASSERT_TRUE(runUntil([&] { return firstEntry() == opened; }))
        << "entry " << i << " never showed on top";
    ASSERT_TRUE(runUntil([&] { return rows().size() == rowCount + 1; })) << rows().size();
    EXPECT_EQ(rowText(rows().front()), "Today, 14:30");
  }
  {
    const auto shown = listedRows(activity_.window());
    EXPECT_EQ(shown[8], "14:30 | Opened App 1 | Done");
    EXPECT_EQ(shown[9], "Today, 14:18 \u2013 14:20");
    EXPECT_EQ(shown.back(), newestNote);
    EXPECT_EQ(listedDescriptions(shown).size(), ActivityWindow::kShownLimit);
  }
  for (auto& row : kept) {
    GObject* still = static_cast<GObject*>(g_weak_ref_get(&row));
    EXPECT_NE(still, nullptr) << "a row shown before was built again";
    if (still != nullptr) g_object_unref(still);
    g_weak_ref_clear(&row);
  }

  // A search that takes its time, overtaken by one typed meanwhile: the later one's rows show,
  // and stay.
  GtkWidget* search =
      findWidget(static_cast<GtkWidget*>(activity_.window()), GTK_TYPE_SEARCH_ENTRY);
  ASSERT_NE(search, nullptr);
  int searchesTyped = 0;
  g_signal_connect(search, "search-changed",
                   G_CALLBACK(+[](GtkSearchEntry*, int* typed) { ++*typed; }), &searchesTyped);
  calls_.hold("4242");
  gtk_entry_set_text(GTK_ENTRY(search), "4242");
  ASSERT_TRUE(runUntil([&] { return calls_.searched("4242", false); }));
  gtk_entry_set_text(GTK_ENTRY(search), "clicked");
  ASSERT_TRUE(runUntil([&] { return searchesTyped == 2; }));
  g_signal_handlers_disconnect_by_data(search, &searchesTyped);
  calls_.release();
  ASSERT_TRUE(runUntil([&] {
    return lastRow() == foundNote && firstEntry() == many.front() && descriptions() == many;
  })) << descriptions().size()
      << " rows found";
  ASSERT_TRUE(runUntil([&] { return calls_.searched("4242", true); }));
  runUntil([] { return false; }, 300ms);  // time for a late answer to show
  EXPECT_EQ(descriptions(), many) << "the earlier search's rows came over the later one's";
  EXPECT_EQ(lastRow(), foundNote);

  // What a search finds among the oldest entries, exactly.
  gtk_entry_set_text(GTK_ENTRY(search), "4242");
  ASSERT_TRUE(runUntil([&] { return rows().size() < 100 && descriptions() == rare; }))
      << descriptions().size() << " rows found";

  pings.stopped();
  ASSERT_TRUE(pings.opened());
  EXPECT_GT(pings.pings(), 20);
  EXPECT_LT(pings.slowest(), 50ms) << "the main window waited that long for its answer";
  std::printf("The main window answered %d pings, the slowest in %.1f ms.\n", pings.pings(),
              double(pings.slowest().count()) / 1000);
}

// A session's heading spans the entries the search shows of it.
TEST_F(ActivityWindowTest, SearchNarrowsTheListAndKeepsItsSessions) {
  addTwoSessions();
  ASSERT_TRUE(reader({"menu:Window/Activity", expect(twoSessionRows()), "search:firefox",
                      expect({"Today, 13:16", "13:16 | Opened Firefox | No app named Firefox"})}));
  ASSERT_TRUE(
      reader({"search:ed",
              expect({"Today, 14:25 \u2013 14:27", "14:27 | Pressed Ctrl+L | Done",
                      "14:26 | Typed 42 characters | Done", "14:25 | Clicked at 640, 360 | Done",
                      "Today, 13:16", "13:16 | Opened Firefox | No app named Firefox"})}));
  // Nothing found: no rows; an empty search shows everything again.
  ASSERT_TRUE(reader({"search:nothing like it", expect({}), "search:", expect(twoSessionRows())}));
}

// The list holds the newest entries only, and says so; a search looks through the whole store.
TEST_F(ActivityWindowTest, SearchFindsEntriesOlderThanTheListHoldsAndACutListSaysSo) {
  addTwoSessions();
  ActivityWindow three([this] { return openCounted(); }, prefs_, timers_.schedule(),
                       [] { return kNow; }, /*shownLimit=*/3);
  three.show();
  const std::string newestThree = "Showing the newest 3 entries. Search to find older ones.";
  ASSERT_TRUE(
      reader({expect({"Today, 14:25 \u2013 14:27", "14:27 | Pressed Ctrl+L | Done",
                      "14:26 | Typed 42 characters | Done", "14:25 | Clicked at 640, 360 | Done",
                      newestThree}),
              // Older than any shown: found all the same.
              "search:s",
              expect({"Today, 14:26 \u2013 14:27", "14:27 | Pressed Ctrl+L | Done",
                      "14:26 | Typed 42 characters | Done", "Today, 13:15",
                      "13:15 | Took a screenshot | Done"}),
              // More found than shown.
              "search:d",
              expect({"Today, 14:25 \u2013 14:27", "14:27 | Pressed Ctrl+L | Done",
                      "14:26 | Typed 42 characters | Done", "14:25 | Clicked at 640, 360 | Done",
                      "Showing the newest 3 entries found."}),
              "search:firefox opened",
              expect({"Today, 13:16", "13:16 | Opened Firefox | No app named Firefox"})}));

  // A new entry found by the search joins it within a second.
  log_->append(entry(kNow, "Opened Firefox again", "open_app"), {});
  timers_.advance(ActivityWindow::kUpdateInterval);
  ASSERT_TRUE(reader({expect({"Today, 14:30", "14:30 | Opened Firefox again | Done", "Today, 13:16",
                              "13:16 | Opened Firefox | No app named Firefox"}),
                      "search:",
                      expect({"Today, 14:30", "14:30 | Opened Firefox again | Done",
                              "Today, 14:26 \u2013 14:27", "14:27 | Pressed Ctrl+L | Done",
                              "14:26 | Typed 42 characters | Done", newestThree})}));
}

TEST_F(ActivityWindowTest, AFailedClearSaysSoAndKeepsTheList) {
  addTwoSessions();
  calls_.clearFails = true;
  ASSERT_TRUE(reader({"menu:Window/Activity", expect(twoSessionRows()), "press:Clear History\u2026",
                      "press:Clear History",
                      alert({"Tolvin couldn't clear the activity history.", "database is locked"}),
                      "press:OK", expect(twoSessionRows())}));
  EXPECT_EQ(log_->entries({}).size(), 5u);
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
  ASSERT_TRUE(
      reader({"menu:Window/Activity",
              expect({"Today, 14:29 \u2013 14:30", "14:30 | Zoomed into 0, 0, 100, 100 | Done",
                      "14:29 | Took a screenshot | Done | [picture]"}),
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
