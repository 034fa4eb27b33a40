#include "shell/pairing_flow.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "agent/device_agent.h"
#include "build_config.h"
#include "coder/local_coder.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "fakes/fake_display.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_sleeper.h"
#include "fakes/fake_workspace.h"
#include "platform/http.h"
#include "shell/pair_command.h"
#include "shell/questions.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

TEST(SessionNeedsPairing, OnlyASignedInUserThisComputerIsNotPairedFor) {
  using O = std::optional<std::string>;
  struct Case {
    O user;
    bool underWay;
    O token, pairedUser;
    bool pairs;
  };
  const Case cases[] = {
      {std::nullopt, false, std::nullopt, std::nullopt, false},  // signed out never unpairs
      {"u1", true, std::nullopt, std::nullopt, false},           // one pairing at a time
      {"u1", false, "tok", "u1", false},                         // paired already
      {"u1", false, std::nullopt, std::nullopt, true},
      {"u1", false, "tok", std::nullopt, true},  // a token of unknown user
      {"u2", false, "tok", "u1", true},          // another user
      {"U1", false, "tok", "u1", true},          // ids compare exactly
      {"u1", false, std::nullopt, "u1", true},   // the token was revoked
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sessionNeedsPairing(c.user, c.underWay, c.token, c.pairedUser), c.pairs)
        << c.user.value_or("(none)") << " " << c.pairedUser.value_or("(none)");
  }
}

TEST(WindowBase, AppUrlThenTheAgentsServerThenTheDefault) {
  EXPECT_EQ(windowBase("https://a.test/", "https://b.test"), "https://a.test");
  EXPECT_EQ(windowBase(std::nullopt, "http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(windowBase("javascript:alert(1)", "https://b.test"), "https://b.test");
  EXPECT_EQ(windowBase(std::nullopt, std::nullopt), TOLVIN_DEFAULT_SERVER);
}

TEST(PairingValues, ServerPlatformAndPrettyName) {
  EXPECT_EQ(serverFromBase("https://tolvin.example/"), "https://tolvin.example");
  EXPECT_EQ(serverFromBase("http://127.0.0.1:8080///"), "http://127.0.0.1:8080");
  EXPECT_EQ(serverFromBase("https://tolvin.example"), "https://tolvin.example");
  const std::string osRelease = "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\n";
  EXPECT_EQ(shellAssignment(osRelease, "PRETTY_NAME"), "Debian GNU/Linux 13 (trixie)");
  EXPECT_EQ(shellAssignment(osRelease, "NAME"), "Debian");
  EXPECT_EQ(shellAssignment("PRETTY_HOSTNAME='A \\\"b\\\"'\n", "PRETTY_HOSTNAME"), "A \"b\"");
  EXPECT_EQ(shellAssignment("PRETTY_NAME=Plain\n", "PRETTY_NAME"), "Plain");
  EXPECT_EQ(shellAssignment("XPRETTY_NAME=x\n", "PRETTY_NAME"), "");
  EXPECT_EQ(pairingPlatform("Debian GNU/Linux 13", "6.1.0-9-amd64"),
            "Linux Debian GNU/Linux 13 (6.1.0-9-amd64)");
}

// Answers the first-run question as told and counts the questions.
struct FakeQuestions final : Questions {
  bool allow = true;
  int asked = 0;
  std::function<void()> whileOpen = [] {};  // what the dialog's main loop runs meanwhile
  bool letAgentsUseComputer() override {
    ++asked;
    whileOpen();
    return allow;
  }
  bool restartToUpdate(const std::string&) override { return false; }
  void pauseNotSaved(const std::string&) override {}
};

// A real agent on fakes, and a pairing flow whose page requests the test answers by hand.
class PairingFlowTest : public ::testing::Test {
 protected:
  using Done = std::function<void(const std::optional<std::string>&)>;

  PairingFlowTest() {
    PairingHooks hooks;
    hooks.pairDevice = [this](const std::string& name, const std::string& platform, Done done) {
      requests.push_back({name, platform});
      pending.push_back(std::move(done));
    };
    hooks.showPermissions = [this] { ++permissionsShown; };
    hooks.agentPermissionsOK = [this] { return permissionsOK; };
    hooks.rebuildStatusMenu = [this] { ++rebuilds; };
    hooks.paired = [this] { ++pairings; };
    hooks.openPath = [this](const std::string& path) { opened.push_back(path); };
    hooks.deviceName = [] { return std::string("Erin's laptop"); };
    hooks.platform = [] { return std::string("Linux Test (6.1)"); };
    flow = std::make_unique<PairingFlow>(agent, prefs, questions, "http://127.0.0.1:8080//",
                                         std::move(hooks));
  }

  void answer(const std::optional<std::string>& token) {
    ASSERT_FALSE(pending.empty());
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    done(token);
  }

  testing::TempDir dir;
  Prefs prefs{dir.path() / "settings.json"};
  testing::FakeSecretStore secrets;
  Keychain keychain{secrets, "svc"};
  testing::FakeSleeper sleeper;
  MainQueue queue{g_main_context_default()};
  Http http;
  std::shared_ptr<LocalCoder> coder =
      std::make_shared<LocalCoder>(CoderContext{prefs, sleeper, dir.path().string(), "/bin/true"});
  testing::FakeDisplay display;
  testing::FakeWorkspace workspace;
  testing::FakePermissions permissions;
  std::shared_ptr<DeviceAgent> agentObject = std::make_shared<DeviceAgent>(
      AgentContext{prefs, keychain, sleeper, queue, http, *coder, display, workspace, permissions});
  DeviceAgent& agent = *agentObject;
  FakeQuestions questions;
  std::vector<std::pair<std::string, std::string>> requests;
  std::vector<Done> pending;
  int permissionsShown = 0;
  bool permissionsOK = true;
  int rebuilds = 0;
  int pairings = 0;  // tokens stored
  std::vector<std::string> opened;
  std::unique_ptr<PairingFlow> flow;
};

TEST_F(PairingFlowTest, FirstSignInAsksOnceThenPairsWhateverTheAnswer) {
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "Allow" : "Not now");
    prefs.setBool("agentsAsked", false);
    prefs.setString("agentsAsked", std::nullopt);  // never asked on this computer
    agent.setToken(std::nullopt);
    agent.setPaused(!allow);  // the answer must set it, whatever it was
    questions.allow = allow;
    questions.asked = 0;
    permissionsShown = 0;
    requests.clear();

    flow->sessionChanged("erin");
    EXPECT_EQ(questions.asked, 1);
    EXPECT_TRUE(prefs.has("agentsAsked"));
    EXPECT_EQ(agent.paused(), !allow);
    EXPECT_EQ(permissionsShown, allow ? 1 : 0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, "Erin's laptop");
    EXPECT_EQ(requests[0].second, "Linux Test (6.1)");
    EXPECT_TRUE(flow->pairing());

    answer("tok-1");
    EXPECT_FALSE(flow->pairing());
    EXPECT_EQ(agent.token(), "tok-1");
    EXPECT_EQ(agent.pairedUser(), "erin");
    EXPECT_EQ(agent.server(), "http://127.0.0.1:8080");  // without the base's trailing "/"
    EXPECT_EQ(agent.state(), allow ? "On" : "Paused");
    EXPECT_EQ(agent.paused(), !allow);
  }
}

TEST_F(PairingFlowTest, ReportsWhileTheQuestionIsOpenAreDropped) {
  // The question's dialog runs the main loop: the next page finishes and reports again.
  questions.whileOpen = [this] { flow->sessionChanged("erin"); };
  agent.setToken(std::nullopt);  // known: never paired
  flow->sessionChanged("erin");
  EXPECT_EQ(questions.asked, 1);
  ASSERT_EQ(requests.size(), 1u);
  answer("tok");
  EXPECT_EQ(agent.token(), "tok");
}

// "agentsAsked" is stored before the question shows, so it is asked at most once: while it is
// open the file already says so, and another flow on the same settings (the next start, while
// this one still asks) does not ask again.
TEST_F(PairingFlowTest, TheQuestionIsRecordedBeforeItShows) {
  PairingFlow another(agent, prefs, questions, "http://127.0.0.1:8080", PairingHooks{});
  std::optional<bool> recordedWhileOpen;
  questions.whileOpen = [&] {
    if (questions.asked > 1) return;  // asked again: already a failure
    recordedWhileOpen = Prefs(prefs.path()).has("agentsAsked");
    another.sessionChanged("erin");
  };
  agent.setToken(std::nullopt);  // known: never paired
  flow->sessionChanged("erin");
  EXPECT_EQ(recordedWhileOpen, true);
  EXPECT_EQ(questions.asked, 1);
}

TEST_F(PairingFlowTest, WhenASessionReportPairs) {
  using O = std::optional<std::string>;
  struct Case {
    const char* what;
    O token, pairedUser, user;
    bool inFlight;
    bool requests;
  };
  const Case cases[] = {
      {"paired already for this user", "tok", "erin", "erin", false, false},
      {"nobody signed in: stays paired", "tok", "erin", std::nullopt, false, false},
      {"another user re-pairs", "tok", "erin", "femi", false, true},
      {"a token of unknown user", "tok", std::nullopt, "erin", false, true},
      {"never paired", std::nullopt, std::nullopt, "erin", false, true},
      {"a pairing in flight drops the report", std::nullopt, std::nullopt, "erin", true, false},
  };
  prefs.setBool("agentsAsked", true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    agent.setToken(c.token);
    agent.setPairedUser(c.pairedUser);
    requests.clear();
    pending.clear();
    if (c.inFlight) {
      flow->sessionChanged("someone");
      ASSERT_EQ(requests.size(), 1u);
      requests.clear();
    }
    flow->sessionChanged(c.user);
    EXPECT_EQ(requests.size(), c.requests ? 1u : 0u);
    EXPECT_EQ(questions.asked, 0);  // asked before: never again
    EXPECT_EQ(agent.token(), c.token);
    if (!pending.empty()) answer(std::nullopt);
    pending.clear();
  }
  // After the one in flight is answered, reports count again.
  agent.setToken("tok");
  agent.setPairedUser("erin");
  flow->sessionChanged("femi");
  answer("tok-2");
  EXPECT_EQ(agent.token(), "tok-2");
  EXPECT_EQ(agent.pairedUser(), "femi");
}

// Before the keyring has answered, a paired computer looks like a new one: a sign-in reported
// then must wait for the keyring, not pair again (a new token would replace the working one).
TEST_F(PairingFlowTest, ASignInBeforeTheKeyringAnswersWaitsForIt) {
  prefs.setBool("agentsAsked", true);
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // what the keyring holds at the start
    bool requests;
  };
  const Case cases[] = {
      {"paired for this user: nothing is asked", "tok", false},
      {"nothing stored: pairs once the keyring has said so", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeSecretStore store;
    if (c.stored) store.add("svc", "token", *c.stored);
    Keychain fresh{store, "svc"};
    const auto freshAgent = std::make_shared<DeviceAgent>(
        AgentContext{prefs, fresh, sleeper, queue, http, *coder, display, workspace, permissions});
    freshAgent->setPairedUser("erin");
    PairingHooks hooks;
    hooks.pairDevice = [this](const std::string& name, const std::string& platform, Done done) {
      requests.emplace_back(name, platform);
      pending.push_back(std::move(done));
    };
    PairingFlow waiting(*freshAgent, prefs, questions, "http://127.0.0.1:8080", std::move(hooks));
    requests.clear();
    pending.clear();

    waiting.sessionChanged("erin");
    EXPECT_TRUE(requests.empty());
    waiting.keyringAnswered();  // told nothing yet, or already: the same
    fresh.get("token");         // the keyring's answer
    waiting.keyringAnswered();
    EXPECT_EQ(requests.size(), c.requests ? 1u : 0u);
    waiting.keyringAnswered();  // decided once
    EXPECT_EQ(requests.size(), c.requests ? 1u : 0u);
    pending.clear();
  }
}

TEST_F(PairingFlowTest, AFailedPairingStoresNothingAndTheNextReportTriesAgain) {
  prefs.setBool("agentsAsked", true);
  bool result = true;
  flow->pair("erin", [&](bool paired) { result = paired; });
  const int before = rebuilds;
  answer(std::nullopt);
  EXPECT_FALSE(result);
  EXPECT_EQ(rebuilds, before + 1);
  EXPECT_EQ(agent.token(), std::nullopt);
  EXPECT_EQ(agent.server(), std::nullopt);
  // A token that could not travel in a header is no token either.
  flow->sessionChanged("erin");
  answer("a\r\nx-injected: 1");
  EXPECT_EQ(agent.token(), std::nullopt);
  EXPECT_EQ(pairings, 0) << "reported paired without a token";
  flow->sessionChanged("erin");
  answer("tok");
  EXPECT_EQ(agent.token(), "tok");
  EXPECT_EQ(pairings, 1);
  EXPECT_EQ(questions.asked, 0);
}

// The token travels as a header on every poll and the user id is stored in the settings: a
// text too long for its place is refused like any other unusable answer, nothing is stored and
// one line on standard error says so (never the token itself).
TEST_F(PairingFlowTest, TokensAndUserIdsTooLongForTheirPlaceAreRefused) {
  prefs.setBool("agentsAsked", true);
  struct Case {
    const char* what;
    std::string user;
    std::string token;
    bool asksTheService;
    bool stored;
  };
  const Case cases[] = {
      {"the longest token", "erin", std::string(kMaxTokenBytes, 't'), true, true},
      {"a token one byte longer", "erin", std::string(kMaxTokenBytes + 1, 't'), true, false},
      {"a token of two lines", "erin", "a\r\nx-injected: 1", true, false},
      {"the longest user id", std::string(kMaxUserIdBytes, 'u'), "tok-ok", true, true},
      {"a user id one byte longer", std::string(kMaxUserIdBytes + 1, 'u'), "tok-ok", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    agent.setToken(std::nullopt);
    agent.setPairedUser(std::nullopt);
    agent.setServer(std::nullopt);
    requests.clear();
    pending.clear();
    ::testing::internal::CaptureStderr();
    flow->sessionChanged(c.user);
    EXPECT_EQ(requests.size(), c.asksTheService ? 1u : 0u);
    if (!pending.empty()) answer(c.token);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(agent.token(), c.stored ? std::optional(c.token) : std::nullopt);
    EXPECT_EQ(agent.pairedUser(), c.stored ? std::optional(c.user) : std::nullopt);
    EXPECT_EQ(agent.server().has_value(), c.stored);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.stored ? 0 : 1) << said;
    EXPECT_EQ(said.find(c.token), std::string::npos) << said;
    EXPECT_FALSE(flow->pairing());
  }
  EXPECT_EQ(questions.asked, 0);
}

TEST_F(PairingFlowTest, TogglingAgentsAndOpeningDevices) {
  agent.setToken("tok");
  agent.setPaused(false);
  permissionsOK = false;
  flow->toggleAgents();  // off: never the permissions window
  EXPECT_TRUE(agent.paused());
  EXPECT_EQ(permissionsShown, 0);
  flow->toggleAgents();  // on, with a permission missing
  EXPECT_FALSE(agent.paused());
  EXPECT_EQ(permissionsShown, 1);
  permissionsOK = true;
  flow->toggleAgents();
  flow->toggleAgents();
  EXPECT_EQ(permissionsShown, 1);
  EXPECT_EQ(rebuilds, 4);

  flow->openDevices();
  EXPECT_EQ(opened, std::vector<std::string>{"/settings/devices"});
  PairingFlow noWindow(agent, prefs, questions, "https://tolvin.example", PairingHooks{});
  noWindow.openDevices();  // before the window exists: nothing
  noWindow.toggleAgents();
}

}  // namespace
}  // namespace tolvin
