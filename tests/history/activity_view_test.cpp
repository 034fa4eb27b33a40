#include "history/activity_view.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <chrono>
#include <string>
#include <vector>

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// Monday 3 March 2025, 14:00:00 UTC.
const system_clock::time_point kMonday2pm = system_clock::from_time_t(1741010400);

std::tm utc(std::time_t when) {
  std::tm out{};
  gmtime_r(&when, &out);
  return out;
}

ActivityEntry entry(std::int64_t id, system_clock::time_point time, std::string description = "",
                    std::string action = "", std::string error = "") {
  ActivityEntry e;
  e.id = id;
  e.time = time;
  e.description = std::move(description);
  e.action = std::move(action);
  e.ok = error.empty();
  e.error = std::move(error);
  return e;
}

// The sessions as lists of ids, newest first.
std::vector<std::vector<std::int64_t>> ids(const std::vector<ActivitySession>& sessions) {
  std::vector<std::vector<std::int64_t>> out;
  for (const auto& s : sessions) {
    out.emplace_back();
    for (const auto& e : s.entries) out.back().push_back(e.id);
  }
  return out;
}

// The texts are the C locale's (24-hour clock, English day names) on UTC.
class ActivityViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = newlocale(LC_ALL_MASK, "C", nullptr);
    ASSERT_NE(c_, locale_t(nullptr));
    previous_ = uselocale(c_);
  }
  void TearDown() override {
    uselocale(previous_);
    freelocale(c_);
  }
  locale_t c_{};
  locale_t previous_{};
};

TEST_F(ActivityViewTest, TwoEntriesShareASessionOnlyWhenLessThanTwoMinutesApart) {
  struct Case {
    std::chrono::milliseconds gap;
    bool together;
  };
  const Case cases[] = {
      {0ms, true},   {1s, true},        {119s, true},  {119999ms, true},
      {120s, false}, {120001ms, false}, {121s, false}, {1h, false},
  };
  for (const auto& c : cases) {
    const auto sessions = activitySessions({entry(1, kMonday2pm), entry(2, kMonday2pm + c.gap)});
    const std::vector<std::vector<std::int64_t>> expected =
        c.together ? std::vector<std::vector<std::int64_t>>{{2, 1}}
                   : std::vector<std::vector<std::int64_t>>{{2}, {1}};
    EXPECT_EQ(ids(sessions), expected) << c.gap.count() << " ms apart";
  }
}

// A session is a chain: each entry close to the one before, however long the whole runs. The
// order they come in does not matter; entries at the same moment go newest id first.
TEST_F(ActivityViewTest, SessionsChainCloseEntriesNewestFirstInAnyOrder) {
  const auto t = kMonday2pm;
  const auto sessions = activitySessions({
      entry(4, t + 270s),
      entry(1, t),
      entry(6, t + 10min),
      entry(2, t + 90s),
      entry(3, t + 180s),
      entry(7, t + 10min),
      entry(5, t + 7min),
  });
  EXPECT_EQ(ids(sessions), (std::vector<std::vector<std::int64_t>>{{7, 6}, {5}, {4, 3, 2, 1}}));
  EXPECT_TRUE(activitySessions({}).empty());
}

TEST_F(ActivityViewTest, RowsSayTheLocalTimeTheDescriptionAndDoneOrTheError) {
  struct Case {
    ActivityEntry entry;
    ActivityRowText expected;
  };
  const Case cases[] = {
      {entry(1, kMonday2pm + 1h + 42min + 59s, "Clicked at 640, 360", "left_click"),
       {"15:42", "Clicked at 640, 360", "Done", false}},
      {entry(2, kMonday2pm - 14h + 5min, "Opened Firefox", "open_app",
             "No app named Firefox was found"),
       {"00:05", "Opened Firefox", "No app named Firefox was found", true}},
      {entry(3, kMonday2pm, "Took a screenshot", "screenshot", "Can't see the\nscreen  "),
       {"14:00", "Took a screenshot", "Can't see the screen", true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(activityRowText(c.entry, utc), c.expected) << c.entry.description;
  }
  ActivityEntry silent = entry(4, kMonday2pm, "Pressed Ctrl+L", "key");
  silent.ok = false;  // failed, and no message came with it
  EXPECT_EQ(activityRowText(silent, utc).result, "Failed");
  EXPECT_TRUE(activityRowText(silent, utc).failed);
}

TEST_F(ActivityViewTest, HeadingsNameTheDayAndTheSessionsFirstAndLastTime) {
  const auto now = kMonday2pm + 30min;
  struct Case {
    system_clock::time_point first, last;
    const char* expected;
  };
  const Case cases[] = {
      {kMonday2pm + 3min, kMonday2pm + 20min, "Today, 14:03 \u2013 14:20"},
      {kMonday2pm + 3min, kMonday2pm + 3min, "Today, 14:03"},
      {kMonday2pm + 3min, kMonday2pm + 3min + 40s, "Today, 14:03"},  // within the minute
      {kMonday2pm - 14h, kMonday2pm - 13h, "Today, 00:00 \u2013 01:00"},
      {kMonday2pm - 14h - 1min, kMonday2pm - 14h, "Yesterday, 23:59 \u2013 00:00"},
      {kMonday2pm - 24h, kMonday2pm - 24h, "Yesterday, 14:00"},
      {kMonday2pm - 48h, kMonday2pm - 48h, "Saturday, 14:00"},
      {kMonday2pm - 6 * 24h, kMonday2pm - 6 * 24h, "Tuesday, 14:00"},
      {kMonday2pm - 7 * 24h, kMonday2pm - 7 * 24h, "02/24/25, 14:00"},
  };
  for (const auto& c : cases) {
    // Given newest first, as sessions hold them, with one entry between.
    const ActivitySession session{
        {entry(3, c.last), entry(2, c.first + (c.last - c.first) / 2), entry(1, c.first)}};
    EXPECT_EQ(activitySessionHeading(session, now, utc), c.expected);
  }
}

TEST_F(ActivityViewTest, SearchFindsEveryWordInTheDescriptionActionOrErrorIgnoringCase) {
  const auto t = kMonday2pm;
  const std::vector<ActivityEntry> entries = {
      entry(1, t, "Clicked at 640, 360", "left_click"),
      entry(2, t + 10s, "Typed 42 characters", "type"),
      entry(3, t + 20s, "Opened Firefox", "open_app", "No app named Firefox was found"),
      entry(4, t + 30s, "Took a screenshot", "screenshot"),
      entry(5, t + 40s, "Éditeur ouvert", "open_app"),
  };
  struct Case {
    const char* search;
    std::vector<std::int64_t> found;
  };
  const Case cases[] = {
      {"", {1, 2, 3, 4, 5}},    {"  \t ", {1, 2, 3, 4, 5}}, {"clicked", {1}},
      {"CLICKED", {1}},         {"left_click", {1}},  // the action
      {"was found", {3}},                             // the error, its words in any order
      {"found was", {3}},       {"typed 42", {2}},    // every word must occur
      {"typed 43", {}},         {"open", {3, 5}},  // within words, in the description or the action
      {"éditeur", {5}},                            // not only ASCII
      {"firefox\nopened", {3}}, {"360 typed", {}},  // words from different entries find neither
      {"click\nfound", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> found;
    for (const auto& e : entries) {
      if (matchesActivitySearch(e, c.search)) found.push_back(e.id);
    }
    EXPECT_EQ(found, c.found) << '"' << c.search << '"';
  }
}

// A search shows the sessions as the work had them: the entries it hides neither join two
// sessions nor split one.
TEST_F(ActivityViewTest, SearchKeepsTheSessionsCutFromEveryEntry) {
  const auto t = kMonday2pm;
  const auto sessions = activitySessions({
      entry(1, t, "Took a screenshot"), entry(2, t + 100s, "Clicked at 1, 2"),
      entry(3, t + 200s, "Took a screenshot"),   // one session: 1, 2, 3
      entry(4, t + 10min, "Clicked at 3, 4"),    // alone
      entry(5, t + 20min, "Took a screenshot"),  // alone
  });
  EXPECT_EQ(ids(searchedSessions(sessions, "screenshot")),
            (std::vector<std::vector<std::int64_t>>{{5}, {3, 1}}));
  EXPECT_EQ(ids(searchedSessions(sessions, "clicked")),
            (std::vector<std::vector<std::int64_t>>{{4}, {2}}));
  EXPECT_TRUE(searchedSessions(sessions, "nothing like it").empty());
  EXPECT_EQ(ids(searchedSessions(sessions, "")), ids(sessions));
}

}  // namespace
}  // namespace tolvin
