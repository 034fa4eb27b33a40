/*
 * Checks the steps that turn recorded entries into a history list: cutting them into sessions,
 * wording rows and headings, matching a search, and working out the edits between two lists of
 * rows. Test entries come from entry(), and results are compared in short forms: ids() for
 * sessions, written() for rows. edited() replays the edits on a plain vector, so they can be
 * checked without a window. Results depend on neither the machine's clock nor its time zone,
 * because the tests pass in the current time and utc as the converter. The fixture fixes the
 * locale, which the wording also depends on.
 */
#include "history/activity_view.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// Monday 3 March 2025, 14:00:00 UTC.
const system_clock::time_point kMonday2pm = system_clock::from_time_t(1741010400);

// Given to the view functions as their time converter, so an expected "14:00" holds whatever time
// zone the tests run in. gmtime_r fills the caller's struct rather than a shared static one.
std::tm utc(std::time_t when) {
  std::tm out{};
  gmtime_r(&when, &out);
  return out;
}

// Success is derived from the error text: an entry with no error counts as ok. A failure without a
// message therefore has to be set by hand afterwards.
ActivityEntry entry(std::int64_t id, system_clock::time_point time, std::string description = "",
                    std::string action = "", std::string error = "") {
  ActivityEntry e;
  e.id = id;
  e.time = time;
  e.description = std::move(description);
  e.action = std::move(action);
  // Must come before the move below, which may leave `error` empty and would make a failed entry
  // look successful.
  e.ok = error.empty();
  e.error = std::move(error);
  return e;
}

// The sessions as lists of ids, newest first.
std::vector<std::vector<std::int64_t>> ids(const std::vector<ActivitySession>& sessions) {
  std::vector<std::vector<std::int64_t>> out;
  for (const auto& s : sessions) {
    // Starts this session's list, which the inner loop then fills through out.back().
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
    // uselocale changes the calling thread's locale only, and returns the one to put back in
    // TearDown.
    previous_ = uselocale(c_);
  }
  void TearDown() override {
    // Restored before c_ is freed, since a locale must not be freed while the thread still uses
    // it.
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
  // The limit is strict and counted in milliseconds: 119,999 ms still joins the two entries,
  // exactly 120 s splits them. Rounding to whole seconds would get the first of these wrong.
  const Case cases[] = {
      {0ms, true},   {1s, true},        {119s, true},  {119999ms, true},
      {120s, false}, {120001ms, false}, {121s, false}, {1h, false},
  };
  for (const auto& c : cases) {
    const auto sessions = activitySessions({entry(1, kMonday2pm), entry(2, kMonday2pm + c.gap)});
    // Entry 2 comes first even at a gap of 0 ms, where only the higher id decides the order.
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
  // Entries 1 to 4 are 90 s apart, so they form one session although 1 and 4 are 270 s apart.
  // Entry 5, at 420 s, comes 150 s after entry 4 and stands alone. Entries 6 and 7 share the
  // moment 600 s, 180 s after entry 5, and make the newest session.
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
  // Seconds are dropped, not rounded: 14:00 plus 1 h 42 min 59 s is 15:42:59 and shows as 15:42.
  // In the last case the error must fit one line, so its line break becomes a space and the
  // trailing spaces go.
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
  // With no error given, entry() marks this one as successful, hence the change by hand on the
  // next line.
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
  // Days are calendar days, not spans of 24 hours: 23:59 on Sunday is "Yesterday" though only 14 h
  // 31 min before `now`. The first entry names the day, even when the session runs past midnight.
  // Weekday names reach six days back; seven days back would be "Monday" again, the same name as
  // today, so the date is shown instead.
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
    // The middle entry must leave no trace in the heading, which uses the two ends only, and a
    // single time when both fall in the same minute.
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
  // A search of blanks only counts as empty and finds everything. "open" finds entry 5 through its
  // action open_app alone, as its description has no such text. "360 typed" finds nothing, because
  // "360" is in entry 1 and "typed" in entry 2, and one entry must hold both. A line break
  // separates words just as a space does.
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
    // `found` follows the order of `entries`, so the expected ids are listed in ascending order.
    EXPECT_EQ(found, c.found) << '"' << c.search << '"';
  }
}

// A search shows the sessions as the work had them: the entries it hides neither join two
// sessions nor split one, as far as the entries read without it reach back.
TEST_F(ActivityViewTest, FoundEntriesKeepTheSessionsCutFromEveryEntry) {
  const auto t = kMonday2pm;
  const std::vector<ActivityEntry> every = {
      entry(1, t, "Took a screenshot"),         entry(2, t + 100s, "Clicked at 1, 2"),
      entry(3, t + 200s, "Took a screenshot"),   // one session: 1, 2, 3
      entry(4, t + 10min, "Clicked at 3, 4"),    // alone
      entry(5, t + 20min, "Took a screenshot"),  // alone
  };
  const auto found = [&](std::string_view search) {
    std::vector<ActivityEntry> out;
    for (const auto& e : every) {
      if (matchesActivitySearch(e, search)) out.push_back(e);
    }
    return out;
  };
  using Ids = std::vector<std::vector<std::int64_t>>;
  // Entries 1 and 3 are 200 s apart and would be two sessions if cut by themselves. Entry 2,
  // hidden by the search, lies 100 s from each and keeps them together.
  EXPECT_EQ(ids(foundSessions(found("screenshot"), every)), (Ids{{5}, {3, 1}}));
  EXPECT_EQ(ids(foundSessions(found("clicked"), every)), (Ids{{4}, {2}}));
  EXPECT_TRUE(foundSessions(found("nothing like it"), every).empty());
  // When the search hides nothing, the result must equal the plain cut.
  EXPECT_EQ(ids(foundSessions(every, every)), ids(activitySessions(every)));
  // Found entries older than those read without the search: cut among themselves.
  const std::vector<ActivityEntry> newest(every.begin() + 3, every.end());
  // `newest` holds only entries 4 and 5, so nothing tells that entry 2 once linked 1 and 3. Their
  // gap of 200 s now splits them.
  EXPECT_EQ(ids(foundSessions(found("screenshot"), newest)), (Ids{{5}, {3}, {1}}));
  // An entry both found and read is shown once.
  EXPECT_EQ(ids(foundSessions(found("clicked 3"), every)), (Ids{{4}}));
}

// The second argument says whether a search is on; the hint to search is left out when it is. The
// C locale has no thousands separator, so the commas cannot come from the locale's grouping. 999
// lies just below the first comma, and 1,234,567 needs two.
TEST_F(ActivityViewTest, TheNoteUnderACutListSaysHowManyAreShown) {
  EXPECT_EQ(moreEntriesNote(1000, false),
            "Showing the newest 1,000 entries. Search to find older ones.");
  EXPECT_EQ(moreEntriesNote(1000, true), "Showing the newest 1,000 entries found.");
  EXPECT_EQ(moreEntriesNote(3, false), "Showing the newest 3 entries. Search to find older ones.");
  EXPECT_EQ(moreEntriesNote(999, true), "Showing the newest 999 entries found.");
  EXPECT_EQ(moreEntriesNote(1234567, true), "Showing the newest 1,234,567 entries found.");
}

TEST_F(ActivityViewTest, RowsAreEachSessionUnderItsHeadingThenTheNote) {
  // Ten minutes after the first entry, so it gets a session of its own, above the other two.
  ActivityEntry failed = entry(3, kMonday2pm + 10min, "Opened Firefox", "open_app", "No app");
  failed.thumbnail = "/pictures/3.jpg";
  const auto sessions = activitySessions(
      {entry(1, kMonday2pm, "Took a screenshot"), entry(2, kMonday2pm + 1min, "Clicked"), failed});
  const auto rows =
      activityRows(sessions, /*more=*/true, 3, /*searching=*/false, kMonday2pm + 1h, utc);
  using Kind = ActivityRow::Kind;
  struct Shown {
    Kind kind;
    std::int64_t id;
    std::string text;
  };
  // A heading is known by its session's oldest entry, which stays as newer ones join.
  const std::vector<Shown> expected = {
      {Kind::kHeading, 3, "Today, 14:10"},
      {Kind::kEntry, 3, ""},
      {Kind::kHeading, 1, "Today, 14:00 \u2013 14:01"},
      {Kind::kEntry, 2, ""},
      {Kind::kEntry, 1, ""},
      {Kind::kNote, 0, "Showing the newest 3 entries. Search to find older ones."}};
  // Fatal on a mismatch, because the loop and the fixed indexes after it would otherwise read past
  // the end of `rows`.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].kind, expected[i].kind) << i;
    EXPECT_EQ(rows[i].id, expected[i].id) << i;
    EXPECT_EQ(rows[i].text, expected[i].text) << i;
  }
  // An entry row keeps its texts in `entry` and leaves `text` empty; `text` serves headings and
  // the note.
  EXPECT_EQ(rows[1].entry, (ActivityRowText{"14:10", "Opened Firefox", "No app", true}));
  EXPECT_EQ(rows[1].error, "No app");
  EXPECT_EQ(rows[1].thumbnail, "/pictures/3.jpg");
  EXPECT_EQ(rows[3].entry.result, "Done");
  // With `more` false no note is added, so the last row is the oldest entry.
  EXPECT_EQ(activityRows(sessions, false, 3, false, kMonday2pm, utc).back().kind, Kind::kEntry);
  EXPECT_EQ(activityRows(sessions, true, 3, true, kMonday2pm, utc).back().text,
            "Showing the newest 3 entries found.");
}

// Rows written short: "h3" a heading (of the session whose oldest entry is 3), "e3" entry 3,
// "n" the note; "h3=text" with its text.
std::vector<ActivityRow> rowsOf(const std::vector<std::string>& written) {
  std::vector<ActivityRow> rows;
  for (const auto& w : written) {
    ActivityRow row;
    row.kind = w[0] == 'h'   ? ActivityRow::Kind::kHeading
               : w[0] == 'e' ? ActivityRow::Kind::kEntry
                             : ActivityRow::Kind::kNote;
    const auto equals = w.find('=');
    // For "h1=14:00" `equals` is 2 and one character is taken, "1". Without a "=" it is npos, and
    // npos - 1 is still large enough for substr to take the rest. The note has no number to parse.
    if (row.kind != ActivityRow::Kind::kNote) row.id = std::stoll(w.substr(1, equals - 1));
    if (equals != std::string::npos) row.text = w.substr(equals + 1);
    rows.push_back(row);
  }
  return rows;
}

// The reverse of rowsOf(). Only kind, id and text are written, so a comparison made through it
// does not see a row's entry texts, error or thumbnail.
std::vector<std::string> written(const std::vector<ActivityRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string w = row.kind == ActivityRow::Kind::kHeading ? "h"
                    : row.kind == ActivityRow::Kind::kEntry ? "e"
                                                            : "n";
    if (row.kind != ActivityRow::Kind::kNote) w += std::to_string(row.id);
    if (!row.text.empty()) w += "=" + row.text;
    out.push_back(w);
  }
  return out;
}

// The rows after `edits`, made as the window makes them; also counts the rows removed that
// `wanted` has.
std::vector<ActivityRow> edited(std::vector<ActivityRow> shown,
                                const std::vector<ActivityRow>& wanted,
                                const std::vector<ActivityRowEdit>& edits, int* wantedRemoved) {
  // Edits apply in order, and each `at` is a position in the list as the earlier edits left it,
  // not in the list at the start. `wanted` is an index into the target list, which does not
  // change.
  for (const auto& edit : edits) {
    // Computed afresh for each edit, since inserting and erasing invalidate iterators. For an
    // insert it may be the end of the list, as when the list starts out empty.
    const auto at = shown.begin() + std::ptrdiff_t(edit.at);
    switch (edit.kind) {
      case ActivityRowEdit::Kind::kInsert:
        shown.insert(at, wanted[edit.wanted]);
        break;
      case ActivityRowEdit::Kind::kRemove:
        // Has to look before the erase, while `at` still points to the row. Callers that don't
        // need the count pass null.
        if (wantedRemoved != nullptr &&
            std::any_of(wanted.begin(), wanted.end(),
                        [&](const ActivityRow& w) { return w.sameRow(*at); })) {
          ++*wantedRemoved;
        }
        shown.erase(at);
        break;
      case ActivityRowEdit::Kind::kRetext:
        // Only the text changes; the row itself stays in place, which is the point of having this
        // edit beside remove and insert.
        at->text = wanted[edit.wanted].text;
        break;
    }
  }
  return shown;
}

TEST_F(ActivityViewTest, EditsTurnTheListShownIntoTheOneWantedKeepingTheRowsBothHave) {
  using Edit = ActivityRowEdit;
  using K = ActivityRowEdit::Kind;
  struct Case {
    const char* what;
    std::vector<std::string> shown, wanted;
    std::vector<Edit> edits;
  };
  // In the second case the two inserts give h3, e3, h1, e2, e1, n, so the cut entry e1 is by then
  // at 4. Three removals at 3 in a row take three neighbours, because the rest moves up each time.
  // When two rows change places, one of them is removed and inserted again, as only rows in the
  // same order in both lists can stay.
  const Case cases[] = {
      {"an entry joins the newest session",
       {"h1=14:00", "e2", "e1", "n"},
       {"h1=14:00 \u2013 14:05", "e3", "e2", "e1", "n"},
       {{K::kRetext, 0, 0}, {K::kInsert, 1, 1}}},
      {"a new session on top, the oldest entry cut",
       {"h1", "e2", "e1", "n"},
       {"h3", "e3", "h1", "e2", "n"},
       {{K::kInsert, 0, 0}, {K::kInsert, 1, 1}, {K::kRemove, 4}}},
      {"a search: the rows found come first, then the others go",
       {"h1", "e2", "e1"},
       {"h5", "e6", "e5"},
       {{K::kInsert, 0, 0},
        {K::kInsert, 1, 1},
        {K::kInsert, 2, 2},
        {K::kRemove, 3},
        {K::kRemove, 3},
        {K::kRemove, 3}}},
      {"a search that keeps some", {"h1", "e3", "e2", "e1"}, {"h1", "e3", "e1"}, {{K::kRemove, 2}}},
      {"nothing to do", {"h1", "e1", "n=more"}, {"h1", "e1", "n=more"}, {}},
      {"the note says something else", {"e1", "n=newest"}, {"e1", "n=found"}, {{K::kRetext, 1, 1}}},
      {"from nothing", {}, {"h1", "e1"}, {{K::kInsert, 0, 0}, {K::kInsert, 1, 1}}},
      {"to nothing", {"h1", "e1"}, {}, {{K::kRemove, 0}, {K::kRemove, 0}}},
      {"two rows change places", {"e1", "e2"}, {"e2", "e1"}, {{K::kRemove, 0}, {K::kInsert, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto shown = rowsOf(c.shown), wanted = rowsOf(c.wanted);
    // The limit of 100 is far above the six edits the longest case needs, so one call returns the
    // whole change.
    const auto edits = activityRowEdits(shown, wanted, 100);
    EXPECT_EQ(edits, c.edits);
    // Replaying the edits also proves the expected edits themselves right, not just equal to those
    // returned.
    EXPECT_EQ(written(edited(shown, wanted, edits, nullptr)), c.wanted);
  }
}

// Lists of every kind, a few edits at a time: the list wanted in the end, the rows both lists
// have kept (while they are in the same order), at most `most` edits each time, the top first.
TEST_F(ActivityViewTest, EditsAFewAtATimeReachTheListWantedFromAnyList) {
  // A fixed seed gives the same rounds on each run, so a round number in a failure can be found
  // again.
  std::mt19937 random(31);
  for (int round = 0; round < 400; ++round) {
    // One round in four shuffles the wanted list.
    const bool sameOrder = round % 4 != 0;
    std::vector<ActivityRow> shown, wanted;
    // Ids go down, as in a list with the newest first. Each list leaves out about a third of them
    // on its own, so the rows they share are in the same order until the shuffle.
    for (std::int64_t id = 40; id > 0; --id) {
      // Decided once per id, so both lists agree on whether the row is a heading or an entry.
      const bool heading = random() % 5 == 0;
      auto make = [&](char letter) {
        ActivityRow row;
        row.kind = heading ? ActivityRow::Kind::kHeading : ActivityRow::Kind::kEntry;
        row.id = id;
        if (heading) row.text = std::string(1, letter);
        return row;
      };
      if (random() % 3 != 0) shown.push_back(make('a'));
      // A heading may get "b" here where `shown` has "a", which calls for a change of text rather
      // than a new row.
      if (random() % 3 != 0) wanted.push_back(make(random() % 2 != 0 ? 'a' : 'b'));
    }
    if (random() % 2 != 0) shown.push_back(rowsOf({"n=x"})[0]);
    if (random() % 2 != 0) wanted.push_back(rowsOf({"n=y"})[0]);
    if (!sameOrder) std::shuffle(wanted.begin(), wanted.end(), random);
    const std::size_t most = 1 + random() % 5;
    int wantedRemoved = 0;
    std::size_t calls = 0;
    // The test on `calls` lets the first pass run while `edits` is still empty. After that the
    // loop ends only when a call returns no edits, that is, when the function itself finds nothing
    // left to do.
    for (std::vector<ActivityRowEdit> edits; calls == 0 || !edits.empty(); ++calls) {
      edits = activityRowEdits(shown, wanted, most);
      ASSERT_LE(edits.size(), most);
      // The top first: no edit is above one made before it.
      for (std::size_t i = 1; i < edits.size(); ++i) {
        // Equal positions are allowed, as successive removals of neighbouring rows share one.
        ASSERT_GE(edits[i].at, edits[i - 1].at) << "round " << round;
      }
      shown = edited(shown, wanted, edits, &wantedRemoved);
      // Each list has at most 41 rows, so even one edit at a time needs no more than 41 removals
      // and 41 inserts. Reaching 200 calls means the edits make no progress.
      ASSERT_LT(calls, 200u) << "round " << round << ": the edits never end";
    }
    EXPECT_EQ(written(shown), written(wanted)) << "round " << round;
    // After a shuffle a row in both lists may have to be removed and inserted elsewhere, so the
    // count must be zero only when the order is the same.
    if (sameOrder) {
      EXPECT_EQ(wantedRemoved, 0) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace tolvin
