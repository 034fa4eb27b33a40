// What was typed is never kept: hostile commands, every action's, go through the agent's real
// dispatcher and recorder into a real history on disk, and no file of it (the database, its
// write-ahead log, the thumbnails) holds any of their text.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/fd.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/text.h"
#include "fakes/fake_display.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_sleeper.h"
#include "fakes/fake_workspace.h"
#include "history/activity_recorder.h"
#include "history/activity_store_sqlite.h"
#include "platform/http.h"
#include "platform/jpeg.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Sent {
  std::string action;
  Json args;
  std::string description;  // as the history keeps it
  std::string error;        // as the history keeps it; empty when it succeeded
};

const std::string kSecret = "Sup3rSecret";

// Every action, with hostile text wherever an argument may carry text.
std::vector<Sent> hostileCommands() {
  const Json t = {{"text", kSecret}, {"prompt", kSecret}, {"value", kSecret}};
  const auto with = [&](Json args) {
    for (const auto& [key, value] : t.items()) {
      if (!args.contains(key)) args[key] = value;
    }
    return args;
  };
  const std::string unknownKey = "Unknown key \u2026";
  return {
      {"screenshot", with({}), "Took a screenshot", ""},
      {"zoom", with({{"region", {0, 0, 32, 24}}}), "Zoomed in on 0, 0 to 32, 24", ""},
      {"cursor_position", with({}), "Read the pointer position", ""},
      {"mouse_move", with({{"coordinate", {1, 2}}}), "Moved the pointer to 1, 2", ""},
      {"left_click", with({{"coordinate", {10, 10}}, {"text", "Tr0ub4dor&3"}}), "Clicked at 10, 10",
       ""},
      {"right_click", with({{"coordinate", {1, 2}}}), "Right-clicked at 1, 2", ""},
      {"middle_click", with({{"coordinate", {1, 2}}}), "Middle-clicked at 1, 2", ""},
      {"double_click", with({{"coordinate", {1, 2}}}), "Double-clicked at 1, 2", ""},
      {"triple_click", with({{"coordinate", {1, 2}}}), "Triple-clicked at 1, 2", ""},
      {"left_mouse_down", with({}), "Pressed the mouse button", ""},
      {"left_mouse_up", with({}), "Released the mouse button", ""},
      {"left_click_drag", with({{"coordinate", {3, 4}}}), "Dragged to 3, 4", ""},
      {"type", with({{"text", kSecret + " typed"}}), "Typed 17 characters", ""},
      // a password typed a key at a time
      {"key", with({{"text", "P"}}), "Pressed a character key", ""},
      {"key", with({{"text", "a"}}), "Pressed a character key", ""},
      {"key", with({{"text", "shift+s"}}), "Pressed a character key", ""},
      {"key", with({{"text", "1"}, {"repeat", 3}}), "Pressed 3 character keys", ""},
      {"key", with({{"text", "!"}}), "Tried to press an unknown key", unknownKey},
      {"key", with({{"text", "Hunter2"}}), "Tried to press an unknown key", unknownKey},
      {"key", with({{"text", "hunter2+Tab"}}), "Pressed Tab", ""},
      {"hold_key", with({{"text", "S3cr3t"}}), "Tried to hold an unknown key", unknownKey},
      {"scroll", with({{"scroll_direction", kSecret}}), "Scrolled right 3 steps", ""},
      {"open_app", with({{"text", "https://bank.example/reset?token=SECRET-TOKEN-42"}}),
       "Tried to open an app that isn't here", "There's no app called \u2026 on this computer."},
      {"open_app", with({{"text", "firefox"}}), "Opened Firefox ESR", ""},
      {"list_apps", with({}), "Listed the open apps", ""},
      {"wait", with({{"duration", 0}}), "Waited 0 seconds", ""},
      {"code_check", with({}), "Checked the coding tools", ""},
      {"code_start", with({{"jobId", kSecret}, {"folder", "~/" + kSecret}, {"tool", kSecret}}),
       "Started a coding task",
       "No coding folders are allowed on this computer yet. In the Tolvin tray icon, choose "
       "Coding folders\u2026 and add the project folder."},
      {"code_status", with({{"jobId", kSecret}}), "Checked on a coding task",
       "This computer has no coding task with that id (the app may have restarted)."},
      {"code_stop", with({{"jobId", kSecret}}), "Found no coding task to stop", ""},
      {"p4ssw0rd-as-action", with({}), "Asked for an unknown action", "Unknown action \u2026"},
  };
}

// What must never be found, in any case, in any file of the history.
const std::vector<std::string> kNeverKept = {"sup3rsecret",  "tr0ub4dor",    "hunter2", "s3cr3t",
                                             "bank.example", "secret-token", "p4ssw0rd"};

class ActivitySecrecyTest : public ::testing::Test {
 protected:
  ActivitySecrecyTest() : context_(g_main_context_new()), queue_(context_) {
    display_.screen = Rect{0, 0, 64, 48};
    display_.pixels = Pixels{64, 48, 64 * 4, std::vector<std::uint8_t>(64 * 48 * 4, 0x80)};
    workspace_.frontmost = "Editor";
    workspace_.installed = {"firefox"};
    workspace_.launchedName = "Firefox ESR";
    prefs_.setString("server", server_.origin());
    keychain_.set("token", "tok-1");
    agent_->setOnCommandDone(
        [this](const std::string& action, const ArgMap& args, Json record, CommandOutcome outcome,
               std::chrono::system_clock::time_point started, std::chrono::milliseconds took) {
          recorder_->command(action, args, std::move(record), outcome, started, took);
        });
  }
  ~ActivitySecrecyTest() override {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }

  // The files of the history that hold any of the text never to be kept.
  std::vector<std::string> filesHoldingSecrets() const {
    std::vector<std::string> found;
    for (const auto& file : fs::recursive_directory_iterator(state_)) {
      if (!file.is_regular_file()) continue;
      const auto bytes = readFile(file.path().c_str());
      if (!bytes) {
        found.push_back(file.path().filename().string() + " (unreadable)");
        continue;
      }
      const std::string lower = toLower(decodeUtf8Lossy(*bytes));
      for (const std::string& secret : kNeverKept) {
        if (lower.find(secret) != std::string::npos) {
          found.push_back(file.path().filename().string() + ": " + secret);
        }
      }
    }
    return found;
  }

  testing::TempDir dir_;
  const fs::path state_ = dir_.path() / "state";
  const fs::path database_ = state_ / "history.sqlite3";
  Prefs prefs_{dir_.path() / "settings.json"};
  testing::FakeSecretStore secrets_;
  Keychain keychain_{secrets_, "app.test"};
  testing::FakeSleeper sleeper_;
  testing::FakeDisplay display_;
  testing::FakeWorkspace workspace_;
  testing::FakePermissions permissions_;
  GMainContext* context_;
  MainQueue queue_;
  Http http_;
  testing::ScriptedServer server_;
  std::shared_ptr<LocalCoder> coder_ = std::make_shared<LocalCoder>(
      CoderContext{prefs_, sleeper_, dir_.path().string(), "/bin/true"});
  std::unique_ptr<ActivityRecorder> recorder_ = std::make_unique<ActivityRecorder>(
      prefs_, dir_.path().string(), [this] { return openActivityLog(database_); },
      [](std::string_view jpeg) {
        return jpegThumbnail(jpeg, ActivityRecorder::kThumbnailWidth,
                             ActivityRecorder::kThumbnailQuality);
      });
  std::shared_ptr<DeviceAgent> agent_ = std::make_shared<DeviceAgent>(AgentContext{
      prefs_, keychain_, sleeper_, queue_, http_, *coder_, display_, workspace_, permissions_});
};

TEST_F(ActivitySecrecyTest, NoFileOfTheHistoryHoldsTheTextOfAnyCommand) {
  const std::vector<Sent> sent = hostileCommands();
  std::vector<testing::ScriptedServer::Answer> answers;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Json command = {
        {"id", "c" + std::to_string(i)}, {"action", sent[i].action}, {"args", sent[i].args}};
    answers.push_back({200, Json{{"command", command}}.dump()});
    answers.push_back({200, "{}"});  // the result's post
  }
  server_.script(answers);
  for (std::size_t i = 0; i < sent.size(); ++i) agent_->cycle();

  // The service hears every message whole.
  const auto received = server_.received();
  ASSERT_EQ(received.size(), 2 * sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].args["text"] == "Hunter2") {
      EXPECT_EQ(Json::parse(received[2 * i + 1].body)["result"]["error"], "Unknown key Hunter2");
    }
  }

  // Written on the recorder's worker, after the results went out.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (recorder_->waiting() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(recorder_->waiting(), 0u);

  const auto entries = openActivityStore(database_)->entries({});
  ASSERT_EQ(entries.size(), sent.size());
  std::size_t thumbnails = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const ActivityEntry& e = entries[sent.size() - 1 - i];  // newest first
    EXPECT_EQ(e.description, sent[i].description) << sent[i].action << " " << sent[i].args;
    EXPECT_EQ(e.ok, sent[i].error.empty()) << sent[i].action << " " << e.error;
    EXPECT_EQ(e.error, sent[i].error) << sent[i].action;
    EXPECT_EQ(e.action, sent[i].action.starts_with("p4ss") ? "unknown" : sent[i].action);
    if (!e.thumbnail.empty()) ++thumbnails;
  }
  EXPECT_EQ(thumbnails, 2u);  // the screenshot's and the zoom's

  // While the history is open its latest writes are in the write-ahead log; once closed, in
  // the database.
  EXPECT_TRUE(fs::exists(state_ / "history.sqlite3-wal"));
  EXPECT_EQ(filesHoldingSecrets(), std::vector<std::string>{});
  recorder_.reset();
  EXPECT_EQ(filesHoldingSecrets(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvin
