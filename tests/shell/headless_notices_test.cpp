// What `tolvin --headless` says about what it lacks, and the unpaired agent that starts polling
// as soon as another process has paired it, without a restart.
#include "shell/headless_notices.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "fakes/fake_display.h"
#include "fakes/fake_sleeper.h"
#include "fakes/fake_workspace.h"
#include "platform/http.h"
#include "platform/linux/secret_store_file.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
namespace st = agent_state;

TEST(HeadlessNoticesTest, NotPairedIsSaidOnceUntilPairedInBetween) {
  HeadlessNotices notices;
  struct Step {
    const char* state;
    bool said;
  };
  const std::vector<Step> steps =
      {
          {st::kNotSetUp, true},  {st::kNotSetUp, false}, {st::kStarting, false},
          {st::kNotSetUp, false}, {st::kOn, false},       {st::kWorking, false},
          {st::kNotSetUp, true},  // the token was refused (401): said again
          {st::kOffline, false},  {st::kNotSetUp, true},  {st::kPaused, false},
          {st::kNotSetUp, true},
      };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(std::to_string(i) + ": " + steps[i].state);
    const std::optional<std::string> line = notices.stateChanged(steps[i].state);
    EXPECT_EQ(line.has_value(), steps[i].said);
    if (line) {
      EXPECT_EQ(*line,
                "tolvin: not paired: run `tolvin pair --server URL` with the device token on "
                "standard input\n");
    }
  }
}

TEST(HeadlessNoticesTest, ADisplayThatDoesNotOpenIsSaidOnceUntilItOpened) {
  HeadlessNotices notices;
  EXPECT_EQ(notices.displayTried(false, ""),
            "tolvin: no X display (DISPLAY is not set), so screenshots and input fail; the agent "
            "keeps trying at each command\n");
  EXPECT_EQ(notices.displayTried(false, ""), std::nullopt);
  EXPECT_EQ(notices.displayTried(true, ":5"), std::nullopt);
  EXPECT_EQ(notices.displayTried(false, ":5\nforged line"),
            "tolvin: the X display :5 forged line does not open, so screenshots and input fail; "
            "the agent keeps trying at each command\n");
  EXPECT_EQ(notices.displayTried(false, ":5"), std::nullopt);
}

// Unpaired, the agent waits 3 s a cycle and sends nothing; once `tolvin pair` (another store on
// the same file) has stored the token, its next cycle polls with it.
TEST(HeadlessNoticesTest, AnUnpairedAgentPollsAsSoonAsAnotherProcessPairedIt) {
  testing::TempDir dir;
  Prefs prefs(dir.path() / "settings.json");
  FileSecretStore files(FileSecretStore::Kind::privateFiles, dir.path());
  Keychain keychain(files, "app.test");
  testing::FakeSleeper sleeper;
  GMainContext* context = g_main_context_new();
  MainQueue queue(context);
  Http http;
  testing::ScriptedServer server;
  auto coder =
      std::make_shared<LocalCoder>(CoderContext{prefs, sleeper, dir.path().string(), "/bin/true"});
  testing::FakeDisplay display;
  testing::FakeWorkspace workspace;
  testing::FakePermissions permissions;
  auto agent = std::make_shared<DeviceAgent>(
      AgentContext{prefs, keychain, sleeper, queue, http, *coder, display, workspace, permissions});
  HeadlessNotices notices;
  std::vector<std::string> said;
  agent->setOnChange([&] {
    if (auto line = notices.stateChanged(agent->state())) said.push_back(*line);
  });
  const auto drain = [&] {
    while (g_main_context_iteration(context, FALSE)) {
    }
  };

  for (int i = 0; i < 3; ++i) agent->cycle();
  drain();
  EXPECT_EQ(sleeper.pauses(), (std::vector<std::chrono::microseconds>{3s, 3s, 3s}));
  EXPECT_TRUE(server.received().empty());
  EXPECT_EQ(said, std::vector<std::string>{HeadlessNotices::kNotPaired});

  // `tolvin pair` in another process: its own settings and token stores on the same files.
  Prefs pairPrefs(dir.path() / "settings.json");
  FileSecretStore pairFiles(FileSecretStore::Kind::privateFiles, dir.path());
  pairPrefs.setString("server", server.origin());
  Keychain(pairFiles, "app.test").set("token", "tok-paired");

  sleeper.clear();
  server.script({{204, ""}, {401, ""}});
  agent->cycle();
  drain();
  EXPECT_EQ(agent->state(), st::kOn);
  EXPECT_TRUE(sleeper.pauses().empty());
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].headers.at("authorization"), "Bearer tok-paired");

  // Refused by the service: the file goes, and it is said again.
  agent->cycle();
  agent->cycle();
  drain();
  EXPECT_EQ(agent->state(), st::kNotSetUp);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "app.test" / "token"));
  EXPECT_EQ(said.size(), 2u);
  EXPECT_EQ(server.received().size(), 2u);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace tolvin
