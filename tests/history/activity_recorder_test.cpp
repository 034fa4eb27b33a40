#include "history/activity_recorder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/base64.h"
#include "core/error.h"
#include "core/prefs.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A log that keeps what it is given, can refuse it, and can hold the worker until released.
class FakeLog : public ActivityLog {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<ActivityEntry, std::string>> appended;
    bool held = false;
    bool failing = false;
    int opened = 0;
    int trimmed = 0;
  };
  explicit FakeLog(Shared& shared) : s_(shared) {}

  std::int64_t append(const ActivityEntry& entry, std::string_view thumbnail) override {
    std::unique_lock lock(s_.mutex);
    s_.changed.wait(lock, [&] { return !s_.held; });
    if (s_.failing) throw Error("SQLite", 13, "database or disk is full");
    s_.appended.emplace_back(entry, std::string(thumbnail));
    s_.changed.notify_all();
    return std::int64_t(s_.appended.size());
  }
  std::vector<ActivityEntry> entries(const ActivityQuery&) override { return {}; }
  void clear() override {}
  std::int64_t newestId() override { return 0; }
  void removeExpired() override {
    std::lock_guard lock(s_.mutex);
    ++s_.trimmed;
  }
  std::uintmax_t bytesOnDisk() override { return 0; }

 private:
  Shared& s_;
};

class ActivityRecorderTest : public ::testing::Test {
 protected:
  std::unique_ptr<ActivityRecorder> makeRecorder() {
    return std::make_unique<ActivityRecorder>(
        prefs, "/home/pat",
        [this]() -> std::unique_ptr<ActivityLog> {
          std::lock_guard lock(shared.mutex);
          ++shared.opened;
          return std::make_unique<FakeLog>(shared);
        },
        [](std::string_view jpeg) { return "small:" + std::string(jpeg); },
        [this](const std::string& line) {
          std::lock_guard lock(shared.mutex);
          complaints.push_back(line);
        });
  }
  void record(ActivityRecorder& recorder, const std::string& action, const Json& args,
              const Json& record) {
    recorder.command(action, args, record, {}, std::chrono::system_clock::time_point(5s), 40ms);
  }
  // A command that failed with this error, as the agent posted it.
  void fail(ActivityRecorder& recorder, const std::string& action, const Json& args,
            const Error& error) {
    recorder.command(action, args, {{"ok", false}, {"result", {{"error", error.message()}}}},
                     {error, ""}, std::chrono::system_clock::time_point(5s), 40ms);
  }

  testing::TempDir dir;
  Prefs prefs{dir.path() / "settings.json"};
  FakeLog::Shared shared;
  std::vector<std::string> complaints;
};

TEST_F(ActivityRecorderTest, CommandsBecomeEntriesWithThumbnailsAndNoTypedText) {
  {
    auto recorder = makeRecorder();
    record(*recorder, "screenshot", Json::object(),
           {{"id", "c1"},
            {"ok", true},
            {"result", {{"image", base64Encode("PICTURE")}, {"width", 1280}}}});
    record(*recorder, "type", {{"text", "my secret words"}},
           {{"id", "c2"}, {"ok", true}, {"result", {{"ok", true}, {"app", "Firefox"}}}});
    fail(*recorder, "open_app", {{"text", "my secret app"}},
         tolvinError(7, "There's no app called ", QuotedInput{"my secret app"},
                     " on this computer."));
  }  // the recorder waits for its worker
  ASSERT_EQ(shared.appended.size(), 3u);
  const auto& [shot, thumbnail] = shared.appended[0];
  EXPECT_EQ(shot.description, "Took a screenshot");
  EXPECT_EQ(shot.action, "screenshot");
  EXPECT_EQ(thumbnail, "small:PICTURE");
  EXPECT_EQ(shot.time, std::chrono::system_clock::time_point(5s));
  EXPECT_EQ(shot.duration, 40ms);
  EXPECT_TRUE(shot.ok);
  EXPECT_EQ(shared.appended[1].first.description, "Typed 15 characters");
  EXPECT_TRUE(shared.appended[1].second.empty());
  const ActivityEntry& failed = shared.appended[2].first;
  EXPECT_FALSE(failed.ok);
  // The service heard the name; the history keeps the message without it.
  EXPECT_EQ(failed.error, "There's no app called \u2026 on this computer.");
  EXPECT_EQ(failed.description, "Tried to open an app that isn't here");
  for (const auto& [entry, picture] : shared.appended) {
    for (const std::string& text : {entry.description, entry.error, entry.action, picture}) {
      EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(shared.opened, 1);
  EXPECT_TRUE(complaints.empty());
}

TEST_F(ActivityRecorderTest, NothingIsRecordedWhileTheSettingIsOff) {
  auto recorder = makeRecorder();
  EXPECT_TRUE(recorder->enabled());  // missing means on
  prefs.setBool(ActivityRecorder::kSettingKey, false);
  EXPECT_FALSE(recorder->enabled());
  record(*recorder, "screenshot", Json::object(), {{"ok", true}, {"result", Json::object()}});
  recorder->codingTaskEnded("claude", "/home/pat/app", 0, {}, 1s);
  prefs.setBool(ActivityRecorder::kSettingKey, true);
  const auto finished = std::chrono::system_clock::time_point(100s);
  recorder->codingTaskEnded("codex", "/home/pat/app", 3, finished, 2s);
  recorder.reset();
  ASSERT_EQ(shared.appended.size(), 1u);
  const ActivityEntry& task = shared.appended[0].first;
  EXPECT_EQ(task.time, finished);  // shown where it ended, beside what the agent did meanwhile
  EXPECT_EQ(task.duration, 2s);
  EXPECT_EQ(task.action, "coding_task");
  EXPECT_EQ(task.description, "Finished a coding task with Codex in ~/app");
  EXPECT_FALSE(task.ok);
  EXPECT_EQ(task.error, "The tool exited with code 3.");
}

// The service names actions and errors may be long: the history keeps no name the agent does
// not know, and an error on one short line.
TEST_F(ActivityRecorderTest, UnknownActionNamesAreNotKeptAndLongErrorsAreCut) {
  {
    auto recorder = makeRecorder();
    fail(*recorder, "open_app" + std::string(500, 'x'), {{"text", "Firefox"}},
         Error("Tolvin", 0, "First line\nsecond " + std::string(100'000, 'e')));
  }
  ASSERT_EQ(shared.appended.size(), 1u);
  const ActivityEntry& entry = shared.appended[0].first;
  EXPECT_EQ(entry.action, "unknown");
  EXPECT_EQ(entry.description, "Asked for an unknown action");
  EXPECT_LE(entry.error.size(), 400u);
  EXPECT_TRUE(entry.error.starts_with("First line second eee")) << entry.error;
  EXPECT_TRUE(entry.error.ends_with("\u2026")) << entry.error;
}

// A history that cannot keep up, or cannot be written, costs entries, never the caller's time.
TEST_F(ActivityRecorderTest, AFullQueueOrAFailingWriteDropsEntriesWithOneLineEach) {
  auto recorder = makeRecorder();
  {
    std::lock_guard lock(shared.mutex);
    shared.held = true;
  }
  const std::size_t extra = 3;
  for (std::size_t i = 0; i < ActivityRecorder::kMaxWaiting + extra; ++i) {
    record(*recorder, "left_click", {{"coordinate", {1, 2}}},
           {{"ok", true}, {"result", Json::object()}});
  }
  {
    std::lock_guard lock(shared.mutex);
    EXPECT_EQ(complaints.size(), extra);
    for (const std::string& line : complaints) {
      EXPECT_EQ(line.find('\n'), std::string::npos);
      EXPECT_NE(line.find("Clicked at 1, 2"), std::string::npos) << line;
    }
    shared.held = false;
    shared.failing = true;
  }
  shared.changed.notify_all();
  recorder.reset();
  EXPECT_TRUE(shared.appended.empty());
  // Every entry that was waiting failed to write, each with its own line.
  EXPECT_EQ(complaints.size(), extra + ActivityRecorder::kMaxWaiting);
  EXPECT_NE(complaints.back().find("database or disk is full"), std::string::npos);
}

TEST_F(ActivityRecorderTest, TheHistoryIsTrimmedAtStartAndOnEachTrimWithoutAnyEntry) {
  {
    auto recorder = makeRecorder();
    recorder->trim();
    recorder->trim();
  }  // the recorder waits for its worker
  EXPECT_EQ(shared.opened, 1);
  EXPECT_EQ(shared.trimmed, 3);
  EXPECT_TRUE(shared.appended.empty());
}

}  // namespace
}  // namespace tolvin
