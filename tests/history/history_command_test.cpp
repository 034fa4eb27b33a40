/*
 * Checks the history command from argument parsing to printed text, plus the duration parser
 * behind its --since option. The run tests share a fixture holding a database path in a temporary
 * directory, a fixed clock and the captured output. Tests that need entries append them through
 * the activity log, let it go out of scope, and then run the command on the same path. The command
 * takes its current time as a parameter, so ages and cutoffs come out the same on every run.
 */
#include "shell/history_command.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/args.h"
#include "core/text.h"
#include "history/activity_store_sqlite.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

// Zero is a valid duration, distinct from the nullopt that refuses the text. The two long inputs
// pin the size limit: eleven digits of weeks are accepted, while fourteen digits of days are
// refused, although their roughly 8.64e18 seconds would still fit a signed 64-bit count.
TEST(HistoryCommandTest, DurationsReadAsNumberAndUnit) {
  const std::vector<std::pair<std::string, std::optional<std::chrono::seconds>>> cases = {
      {"30m", 30min},
      {"2h", 2h},
      {"7d", 24h * 7},
      {"90s", 90s},
      {"1w", 24h * 7},
      {"0m", 0s},
      {"", std::nullopt},
      {"m", std::nullopt},
      {"5", std::nullopt},
      {"-5m", std::nullopt},
      {"5 m", std::nullopt},
      {"2.5h", std::nullopt},
      {"3y", std::nullopt},
      {"99999999999999d", std::nullopt},
      {"99999999999w", std::chrono::hours(24 * 7 * 99999999999)}};
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parseHistoryDuration(text), expected) << text;
}

class HistoryCommandRun : public ::testing::Test {
 protected:
  // Clears both strings first, so checks see the latest call only; anything needed from an earlier
  // run must be copied out before the next.
  int run(const std::vector<std::string>& args) {
    out.clear();
    err.clear();
    return historyCommand(args, database, now, out, err);
  }
  testing::TempDir dir;
  // Initialized from dir, so it must stay declared after it.
  fs::path database = dir.path() / "history.sqlite3";
  // The instant is 09:26:53.120 UTC, which makes an entry ten minutes older read 09:16:53.120Z in
  // the JSON.
  SystemClock::time_point now = SystemClock::time_point(1'773'480'413'120ms);  // 2026-03-14
  std::string out, err;
};

TEST_F(HistoryCommandRun, BadArgumentsExitTwoWithAClearMessage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--since"}, {"--since", "soon"}, {"--jsn"}, {"extra"}}) {
    EXPECT_EQ(run(args), 2) << args[0];
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("tolvin history"), std::string::npos) << err;
  }
  // Run again because the loop ended on "extra", whose message has replaced this one in err.
  run({"--since", "soon"});
  EXPECT_NE(err.find("\"soon\" is not a duration"), std::string::npos) << err;
}

TEST_F(HistoryCommandRun, NoHistoryYetPrintsNothingAndCreatesNone) {
  EXPECT_EQ(run({"--json"}), 0);
  EXPECT_EQ(Json::parse(out), Json::array());
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(out, "");
  // Checked after both runs, since merely reading the history must not leave a database behind.
  EXPECT_FALSE(fs::exists(database));
}

TEST_F(HistoryCommandRun, PrintsNewestFirstAsLinesOrJsonWithThumbnailsAsPaths) {
  {
    auto log = openActivityLog(database, {.now = [this] { return now; }});
    ActivityEntry shot{.time = now - 3h,
                       .action = "screenshot",
                       .description = "Took a screenshot",
                       .duration = 85ms};
    // The second argument is the thumbnail's bytes. Any content will do, as only the resulting
    // file's existence is checked; the empty string below yields a null thumbnail.
    log->append(shot, "JPEG");
    ActivityEntry failed{.time = now - 10min,
                         .action = "open_app",
                         .description = "Opened Nothing",
                         .ok = false,
                         .error = "No app named Nothing",
                         .duration = 2500ms};
    log->append(failed, "");
  }
  ASSERT_EQ(run({"--json"}), 0);
  const Json all = Json::parse(out);
  ASSERT_EQ(all.size(), 2u);
  // Comparing the whole object also catches a missing or additional key.
  EXPECT_EQ(all[0], (Json{{"time", "2026-03-14T09:16:53.120Z"},
                          {"action", "open_app"},
                          {"description", "Opened Nothing"},
                          {"ok", false},
                          {"error", "No app named Nothing"},
                          {"durationMs", 2500},
                          {"thumbnail", nullptr}}));
  EXPECT_EQ(all[1]["ok"], true);
  EXPECT_EQ(all[1]["error"], nullptr);
  const fs::path thumbnail = all[1]["thumbnail"].get<std::string>();
  EXPECT_TRUE(thumbnail.is_absolute());
  EXPECT_TRUE(fs::exists(thumbnail));

  // The cutoff falls between the entries: ten minutes old is kept, three hours old is dropped.
  ASSERT_EQ(run({"--since", "1h", "--json"}), 0);
  EXPECT_EQ(Json::parse(out).size(), 1u);

  ASSERT_EQ(run({"--since", "1d"}), 0);
  const auto lines = split(out, "\n", true);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("  Opened Nothing  failed: No app named Nothing  2.5 s"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("  Took a screenshot  done  85 ms"), std::string::npos) << lines[1];
  // The prefix stops before the day's last digit because the entry, at 06:26 UTC on the 14th, is
  // still on the 13th in a zone eight hours behind.
  EXPECT_TRUE(lines[1].starts_with("2026-03-1")) << lines[1];
}

// Newest first by time, as the Activity window shows them, whatever order they were added in.
TEST_F(HistoryCommandRun, OrdersByTimeAndSinceReachesAsFarBackAsAsked) {
  {
    auto log = openActivityLog(database, {.now = [this] { return now; }});
    log->append({.time = now - 1min, .action = "left_click", .description = "Clicked"}, "");
    log->append({.time = now - 3h, .action = "coding_task", .description = "Finished a task"}, "");
    // Same time as "Clicked" but appended later, so it must be listed first: ties go to the newer
    // addition.
    log->append({.time = now - 1min, .action = "key", .description = "Pressed Esc"}, "");
  }
  // With 0s the cutoff is now itself, and even the newest entry is a minute older. For
  // 18000000000s, 1.8e19 nanoseconds wraps past 2^64 to about -4.5e17, putting the cutoff some 14
  // years ahead. 3000 weeks are 21000 days, more than have passed since 1970, so that cutoff is
  // negative.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"--json"}, {"Pressed Esc", "Clicked", "Finished a task"}},
      {{"--since", "2h", "--json"}, {"Pressed Esc", "Clicked"}},
      {{"--since", "0s", "--json"}, {}},
      // Longer than the clock reaches back: everything, not an overflow into the future.
      {{"--since", "99999999999w", "--json"}, {"Pressed Esc", "Clicked", "Finished a task"}},
      {{"--since", "99999999999s", "--json"}, {"Pressed Esc", "Clicked", "Finished a task"}},
      // In nanoseconds this wraps to a moment some years ahead: nothing would be shown.
      {{"--since", "18000000000s", "--json"}, {"Pressed Esc", "Clicked", "Finished a task"}},
      {{"--since", "3000w", "--json"}, {"Pressed Esc", "Clicked", "Finished a task"}},  // 1969
  };
  for (const auto& [args, expected] : cases) {
    ASSERT_EQ(run(args), 0) << args[args.size() - 2] << err;
    std::vector<std::string> shown;
    for (const Json& e : Json::parse(out)) shown.push_back(e["description"]);
    EXPECT_EQ(shown, expected) << args[args.size() - 2];
  }
}

// Text that came from the service may hold escape sequences, or characters that reorder what
// the terminal shows: printed, they never reach the terminal as such, in lines or in JSON.
TEST_F(HistoryCommandRun, ControlCharactersAreNeverPrintedRaw) {
  {
    auto log = openActivityLog(database, {.now = [this] { return now; }});
    log->append({.time = now,
                 .action = "open\x1b[31m\u2066\u2067\u2068\u2069",
                 .description = "Opened \x1b]0;title\x07"
                                "Fire\x7f"
                                "fox\u009b2J",
                 .ok = false,
                 .error = "No app\r\n\x1b[2J named \x9b"
                          "1m \u202a\u202b\u202c\u202d\u202eexe.txt"},
                "");
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
    ASSERT_EQ(run(args), 0);
    EXPECT_TRUE(isValidUtf8(out)) << out;  // no stray bytes, C1 among them
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto c = static_cast<unsigned char>(out[i]);
      EXPECT_FALSE(c < 0x20 && c != '\n') << int(c) << " at " << i << " in " << out;
      EXPECT_NE(c, 0x7f) << out;
      // C1 as characters (U+0080..U+009F)
      EXPECT_FALSE(c == 0xc2 && i + 1 < out.size() && (unsigned char)out[i + 1] < 0xa0) << out;
      // bidirectional embeddings and overrides (U+202A..U+202E), isolates (U+2066..U+2069)
      if (c == 0xe2 && i + 2 < out.size()) {
        const auto c1 = (unsigned char)out[i + 1], c2 = (unsigned char)out[i + 2];
        // U+202A is E2 80 AA and U+2066 is E2 81 A6, so the last two bytes decide the range.
        EXPECT_FALSE(c1 == 0x80 && c2 >= 0xaa && c2 <= 0xae) << out;
        EXPECT_FALSE(c1 == 0x81 && c2 >= 0xa6 && c2 <= 0xa9) << out;
      }
    }
  }
  // out still holds the JSON run, the loop's last. Each unwanted character becomes one U+FFFD and
  // the text around it survives.
  EXPECT_NE(out.find("Opened \uFFFD]0;title\uFFFDFire\uFFFDfox\uFFFD2J"), std::string::npos) << out;
  EXPECT_NE(out.find("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDexe.txt"), std::string::npos) << out;
}

}  // namespace
}  // namespace tolvin
