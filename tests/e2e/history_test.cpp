// The activity history end to end: commands through the local service to `tolvin --headless`
// on an X server of the test's own, read back with `tolvin history --json`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/args.h"
#include "core/base64.h"
#include "core/fd.h"
#include "platform/subprocess.h"

#include "support/devservice_process.h"
#include "support/e2e_agent.h"
#include "support/picture.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::historyJson;
using testing::OwnXServer;
using testing::sendCommand;

// Runs a fixed table of commands through a local service to a headless agent, then checks that the
// agent's history tells the same story. Each row holds a command and the description and outcome
// expected for it, so one table drives both the sending and the comparison. The agent and the
// history reader share one environment, which points them at the same state folder inside a
// temporary directory. Pairing has to come before the agent starts, and the raw files are searched
// for leaked text only once every entry is known to be written.
struct Sent {
  std::string action;
  Json args;
  std::string description;
  bool ok;
};

TEST(HistoryEndToEndTest, ADozenCommandsReadBackNewestFirstWithoutTypedText) {
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path());
  const auto device = service.admin("POST", "/admin/devices", {{"user", "alice"}});
  OwnXServer x;
  ASSERT_GE(x.number(), 0) << "Xvfb did not start";
  const fs::path state = dir.path() / "state";
  // The same environment goes to pairing, the agent and each history read; a reader with another
  // XDG_STATE_HOME would look in a different folder from the one the agent writes to.
  const auto env = environmentWith({{"XDG_CONFIG_HOME", dir.path().string()},
                                    {"XDG_STATE_HOME", state.string()},
                                    {"TOLVIN_TEST_PROFILE", "1"},
                                    {"DISPLAY", ":" + std::to_string(x.number())}});
  // Pairing runs no agent: it neither opens nor trims a history.
  ASSERT_TRUE(testing::pairDevice(service, device, env));
  // Iterating over a missing folder throws, and pairing may leave no state folder at all, so its
  // absence passes.
  if (fs::exists(state)) {
    for (const auto& file : fs::recursive_directory_iterator(state)) {
      EXPECT_NE(file.path().filename(), "history.sqlite3") << file.path();
    }
  }
  const auto agent = Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
                                        .args = {"--headless"},
                                        .environment = env});

  // 24 characters long, which is the only thing the expected description "Typed 24 characters"
  // gives away.
  const std::string secret = "Tr0ub4dor&3-never-stored";
  // Order matters: the two failing commands stay last, because the error checks below read them as
  // entries 1 and 0.
  const std::vector<Sent> sent = {
      {"screenshot", Json::object(), "Took a screenshot", true},
      {"zoom", {{"region", {0, 0, 400, 300}}}, "Zoomed in on 0, 0 to 400, 300", true},
      {"mouse_move", {{"coordinate", {100, 120}}}, "Moved the pointer to 100, 120", true},
      {"left_click", {{"coordinate", {640, 360}}}, "Clicked at 640, 360", true},
      {"double_click", {{"coordinate", {10, 20}}}, "Double-clicked at 10, 20", true},
      {"type", {{"text", secret}}, "Typed 24 characters", true},
      {"key", {{"text", "ctrl+l"}}, "Pressed Ctrl+L", true},
      {"key", {{"text", "p"}}, "Pressed a character key", true},
      {"scroll",
       {{"coordinate", {300, 300}}, {"scroll_direction", "down"}, {"scroll_amount", 2}},
       "Scrolled down 2 steps at 300, 300",
       true},
      {"cursor_position", Json::object(), "Read the pointer position", true},
      {"wait", {{"duration", 0}}, "Waited 0 seconds", true},
      {"open_app",
       {{"text", "Nothing Installed Here"}},
       "Tried to open an app that isn't here",
       false},
      {"no_such_action", Json::object(), "Asked for an unknown action", false},
  };
  for (const Sent& s : sent) {
    const Json result = sendCommand(service, device, s.action, s.args);
    ASSERT_EQ(result["ok"], s.ok) << s.action << " " << result.dump();
  }

  // The results are posted before the entries are written: wait for the last one.
  Json entries;
  // Sleeps add up to about 10 seconds at most. Stopping at >= lets surplus entries end the wait
  // too, and the exact count below then rejects them.
  for (int i = 0; i < 100; ++i) {
    entries = historyJson(env, {"history", "--json"});
    if (entries.size() >= sent.size()) break;
    std::this_thread::sleep_for(100ms);
  }
  // Fatal on a mismatch, since the loop below indexes entries by the size of the table.
  ASSERT_EQ(entries.size(), sent.size()) << entries.dump(2);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // With 13 rows, i = 0 picks sent[12], the unknown action, and i = 12 picks sent[0], the
    // screenshot.
    const Sent& s = sent[sent.size() - 1 - i];  // newest first
    const Json& e = entries[i];
    // An unrecognised action name is itself text from the service, so the entry carries a fixed
    // word instead.
    EXPECT_EQ(e["action"], s.action == "no_such_action" ? "unknown" : s.action);
    EXPECT_EQ(e["description"], s.description);
    EXPECT_EQ(e["ok"], s.ok) << e.dump();
    EXPECT_EQ(e["error"].is_string(), !s.ok) << e.dump();
    EXPECT_GE(e["durationMs"].get<int>(), 0);
    EXPECT_TRUE(e["time"].get<std::string>().ends_with("Z")) << e.dump();
    const bool pictured = s.action == "screenshot" || s.action == "zoom";
    // Fatal, because reading a non-string thumbnail as a path just below would throw.
    ASSERT_EQ(e["thumbnail"].is_string(), pictured) << e.dump();
    if (pictured) {
      const auto jpeg = readFile(e["thumbnail"].get<std::string>().c_str());
      ASSERT_TRUE(jpeg);
      int width = 0, height = 0;
      EXPECT_FALSE(testing::decodePicture(base64Encode(*jpeg), width, height).empty());
      EXPECT_GT(width, 0);
      EXPECT_LE(width, 320);
    }
  }
  // The service heard what it asked for; the history keeps the message without it.
  EXPECT_EQ(entries[0]["error"], "Unknown action \u2026");
  // The app name is replaced by an ellipsis here, just as the action name is in the newer entry.
  EXPECT_EQ(entries[1]["error"], "There's no app called \u2026 on this computer.");
  EXPECT_EQ(historyJson(env, {"history", "--since", "1h", "--json"}).size(), sent.size());

  // Nothing of the typed text, nor of any other text the service sent, in any file the history
  // keeps.
  for (const auto& file : fs::recursive_directory_iterator(state)) {
    if (!file.is_regular_file()) continue;
    const auto bytes = readFile(file.path().c_str());
    ASSERT_TRUE(bytes) << file.path();
    // Both halves of the secret are searched for separately, so a fragment stored alone is caught
    // as well.
    EXPECT_EQ(bytes->find("Tr0ub4dor"), std::string::npos) << file.path();
    EXPECT_EQ(bytes->find("never-stored"), std::string::npos) << file.path();
    EXPECT_EQ(bytes->find("Nothing Installed"), std::string::npos) << file.path();
    EXPECT_EQ(bytes->find("no_such_action"), std::string::npos) << file.path();
  }

  agent->signal(SIGTERM);
  agent->waitFor(10s);
}

}  // namespace
}  // namespace tolvin
