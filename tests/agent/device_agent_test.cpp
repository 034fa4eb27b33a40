#include "agent/device_agent.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>

#include "coder/local_coder.h"
#include "core/error.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "fakes/fake_display.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_sleeper.h"
#include "fakes/fake_workspace.h"
#include "platform/http.h"
#include "support/raw_server.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "support/unsavable_settings.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServer;
using Answer = ScriptedServer::Answer;
using Micros = std::chrono::microseconds;
namespace st = agent_state;

class DeviceAgentTest : public ::testing::Test {
 protected:
  DeviceAgentTest() : context_(g_main_context_new()), queue_(context_) {
    agent_ = std::make_shared<DeviceAgent>(AgentContext{
        prefs_, keychain_, sleeper_, queue_, http_, *coder_, display_, workspace_, permissions_});
    agent_->setOnChange([this] { seen_.push_back(agent_->state()); });
  }
  ~DeviceAgentTest() override {
    drain();
    g_main_context_unref(context_);
  }

  void pair() {
    prefs_.setString("server", server_.origin());
    prefs_.setString("pairedUser", "u1");
    keychain_.set("token", "tok-1");
  }
  // Runs the change notifications queued for the main thread.
  void drain() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  testing::TempDir dir_;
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
  ScriptedServer server_;
  std::shared_ptr<LocalCoder> coder_ = std::make_shared<LocalCoder>(
      CoderContext{prefs_, sleeper_, dir_.path().string(), "/bin/true"});
  std::shared_ptr<DeviceAgent> agent_;
  std::vector<std::string> seen_;
};

struct CycleCase {
  const char* name;
  bool server, token, paused;
  std::vector<Answer> answers;
  std::string state;  // after the cycle
  std::vector<Micros> pauses;
  std::size_t requests;
};

TEST_F(DeviceAgentTest, EachAnswerSetsItsStateAndWait) {
  const std::string command = R"({"id":"c1","action":"screenshot","args":{}})";
  const std::vector<CycleCase> cases = {
      {"origin without token", true, false, false, {}, st::kNotSetUp, {3s}, 0},
      {"token without origin", false, true, false, {}, st::kNotSetUp, {3s}, 0},
      {"paused but not set up", false, true, true, {}, st::kNotSetUp, {3s}, 0},
      {"paused", true, true, true, {}, st::kPaused, {3s}, 0},
      {"204", true, true, false, {{204, ""}}, st::kOn, {}, 1},
      {"turned off, command ignored",
       true,
       true,
       false,
       {{200, R"({"enabled":false,"command":)" + command + "}"}},
       st::kTurnedOff,
       {10s},
       1},
      {"enabled as a string, no command",
       true,
       true,
       false,
       {{200, R"({"enabled":"no"})"}},
       st::kStarting,
       {},
       1},
      {"empty object", true, true, false, {{200, "{}"}}, st::kStarting, {}, 1},
      {"array", true, true, false, {{200, "[1,2]"}}, st::kOffline, {5s}, 1},
      {"not JSON", true, true, false, {{200, "<html>"}}, st::kOffline, {5s}, 1},
      {"id as a number",
       true,
       true,
       false,
       {{200, R"({"command":{"id":7,"action":"screenshot"}})"}},
       st::kStarting,
       {},
       1},
      {"command not an object",
       true,
       true,
       false,
       {{200, R"({"command":"screenshot"})"}},
       st::kStarting,
       {},
       1},
      {"action missing",
       true,
       true,
       false,
       {{200, R"({"command":{"id":"c1"}})"}},
       st::kStarting,
       {},
       1},
      {"503", true, true, false, {{503, "busy"}}, st::kOffline, {5s}, 1},
      {"404", true, true, false, {{404, ""}}, st::kOffline, {5s}, 1},
      {"command performed",
       true,
       true,
       false,
       {{200, R"({"command":)" + command + "}"}},
       st::kOn,
       {},
       2},
      {"a lone surrogate in a string",
       true,
       true,
       false,
       {{200, R"({"command":{"id":"c3","action":"x","args":{"text":"\udc80 \ud83d\ude00"}}})"}},
       st::kOn,
       {},
       2},
      {"bytes that are not UTF-8 in a string",
       true,
       true,
       false,
       {{200, "{\"command\":{\"id\":\"c4\",\"action\":\"x\",\"args\":{\"text\":\"\xff\xc3\"}}}"}},
       st::kOn,
       {},
       2},
      {"args as a string",
       true,
       true,
       false,
       {{200, R"({"command":{"id":"c2","action":"x","args":"oops"}})"}},
       st::kOn,
       {},
       2},
  };
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Prefs prefs(dir.path() / "settings.json");
    testing::FakeSecretStore secrets;
    Keychain keychain(secrets, "svc");
    testing::FakeSleeper sleeper;
    ScriptedServer& server = server_;
    const std::size_t before = server.received().size();
    auto agent = std::make_shared<DeviceAgent>(AgentContext{
        prefs, keychain, sleeper, queue_, http_, *coder_, display_, workspace_, permissions_});
    if (c.server) prefs.setString("server", server.origin());
    if (c.token) keychain.set("token", "tok");
    if (c.paused) prefs.setBool("paused", true);
    server.script(c.answers);

    agent->cycle();

    EXPECT_EQ(agent->state(), c.state);
    EXPECT_EQ(sleeper.pauses(), c.pauses);
    EXPECT_EQ(server.received().size() - before, c.requests);
  }
}

TEST_F(DeviceAgentTest, PollAndResultCarryTheTokenAndOneRecordPerCommand) {
  pair();
  int missing = 0;
  agent_->setOnPermissionMissing([&missing] { ++missing; });
  server_.script({{200, R"({"enabled":true,"command":{"id":"a","action":"nope","args":"x"}})"},
                  {200, "{}"},
                  {200, R"({"command":{"id":"b","action":"screenshot"}})"},
                  {200, "{}"}});
  agent_->cycle();
  agent_->cycle();

  const auto got = server_.received();
  ASSERT_EQ(got.size(), 4u);
  for (const std::size_t i : {0u, 2u}) {
    EXPECT_EQ(got[i].method, "GET");
    EXPECT_EQ(got[i].path, "/api/devices/poll");
    EXPECT_EQ(got[i].headers.at("authorization"), "Bearer tok-1");
    EXPECT_TRUE(got[i].body.empty());
  }
  const std::vector<std::string> ids = {"a", "b"};
  const std::vector<std::string> errors = {
      "Unknown action nope",
      "Screen Recording permission is needed (Tolvin needs an X11 desktop session to see the "
      "screen)."};
  for (const std::size_t k : {0u, 1u}) {
    const auto& post = got[2 * k + 1];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/api/devices/result");
    EXPECT_TRUE(post.hasHeader("authorization"));  // names travel in lower case
    EXPECT_TRUE(post.hasHeader("content-type"));
    EXPECT_EQ(post.headers.at("authorization"), "Bearer tok-1");
    EXPECT_EQ(post.headers.at("content-type"), "application/json");
    EXPECT_EQ(Json::parse(post.body),
              (Json{{"id", ids[k]}, {"ok", false}, {"result", {{"error", errors[k]}}}}));
  }
  EXPECT_TRUE(std::regex_match(agent_->lastAction(),
                               std::regex("screenshot \xC2\xB7 [0-9]{1,2}:[0-9]{2}( .+)?")))
      << agent_->lastAction();
  EXPECT_EQ(agent_->state(), st::kOn);
  EXPECT_EQ(missing, 1);  // the screenshot without a readable screen, not the unknown action
}

// The banner the agent is given shows once per command performed, before the action runs.
TEST_F(DeviceAgentTest, TheGivenBannerShowsForEachCommandPerformed) {
  struct CountingBanner final : Banner {
    std::atomic<int> shows = 0;
    void show() override { ++shows; }
  };
  auto owned = std::make_unique<CountingBanner>();
  CountingBanner& banner = *owned;
  const auto agent =
      std::make_shared<DeviceAgent>(AgentContext{prefs_, keychain_, sleeper_, queue_, http_,
                                                 *coder_, display_, workspace_, permissions_},
                                    std::move(owned));
  EXPECT_EQ(&agent->banner(), &banner);
  pair();
  server_.script({{204, ""},
                  {200, "{}"},
                  {200, R"({"command":{"id":"a","action":"nope"}})"},
                  {200, "{}"},
                  {200, R"({"enabled":false,"command":{"id":"b","action":"x"}})"}});
  for (int i = 0; i < 4; ++i) agent->cycle();
  EXPECT_EQ(banner.shows, 1);  // not for an empty poll, nor for a device turned off
}

// An agent never acts unseen: when the banner cannot come up, the action is refused and
// the service hears why.
TEST_F(DeviceAgentTest, NoActionWithoutTheBanner) {
  struct StuckBanner final : Banner {
    bool showAndWait() override { return false; }
  };
  const auto agent =
      std::make_shared<DeviceAgent>(AgentContext{prefs_, keychain_, sleeper_, queue_, http_,
                                                 *coder_, display_, workspace_, permissions_},
                                    std::make_unique<StuckBanner>());
  pair();
  server_.script(
      {{200, R"({"command":{"id":"k","action":"key","args":{"text":"ctrl+s"}}})"}, {200, "{}"}});
  agent->cycle();
  EXPECT_TRUE(display_.events().empty());
  const auto got = server_.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Json::parse(got[1].body),
            (Json{{"id", "k"},
                  {"ok", false},
                  {"result",
                   {{"error",
                     "The banner that shows an agent is using this computer could not be shown, "
                     "so the action was not performed."}}}}));
  EXPECT_EQ(agent->state(), st::kOn);
}

TEST_F(DeviceAgentTest, StringsThatAreNotCleanTextStillGetTheCommandItsResult) {
  pair();
  server_.script({{200, "{\"command\":{\"id\":\"id-\\udc80\xff\",\"action\":\"x\"}}"}});
  agent_->cycle();
  const auto got = server_.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Json::parse(got[1].body)["id"], "id-\uFFFD\uFFFD");
  EXPECT_EQ(Json::parse(got[1].body)["result"]["error"], "Unknown action x");
}

TEST_F(DeviceAgentTest, AResultIsPostedOnceEvenWhenTheConnectionDiesAfterIt) {
  // The service reads the result and drops the kept-alive connection without answering; a
  // resend would reach it on a new connection.
  std::atomic<int> results{0};
  testing::RawServer service([&results](int fd, int connection) {
    for (int n = 0;; ++n) {
      const std::string request = testing::RawServer::readRequest(fd);
      if (request.empty()) return;
      if (request.rfind("POST", 0) == 0) {
        ++results;
        if (connection == 0) return;
      }
      testing::RawServer::send(
          fd,
          testing::RawServer::answer(
              200, n == 0 && connection == 0 ? R"({"command":{"id":"a","action":"x"}})" : "{}"));
    }
  });
  pair();
  prefs_.setString("server", service.origin());
  agent_->cycle();
  EXPECT_EQ(results, 1);
  EXPECT_EQ(agent_->state(), st::kOn);
}

TEST(DeviceAgentRequests, TimeOutsAndResend) {
  const HttpRequest poll = DeviceAgent::pollRequest("https://svc", "t");
  EXPECT_EQ(poll.url, "https://svc/api/devices/poll");
  EXPECT_EQ(poll.timeout, 40s);  // idle: longer than the service holds a poll
  EXPECT_EQ(poll.total, kHttpResourceTimeout);
  EXPECT_FALSE(poll.body.has_value());
  const HttpRequest post = DeviceAgent::resultRequest("https://svc", "t", Json{{"id", "a"}});
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.url, "https://svc/api/devices/result");
  EXPECT_EQ(post.timeout, 60s);
  EXPECT_EQ(post.total, kHttpResourceTimeout);
  EXPECT_TRUE(post.atMostOnce);
  EXPECT_EQ(post.body, R"({"id":"a"})");
}

TEST_F(DeviceAgentTest, UnauthorizedUnpairsButKeepsTheOrigin) {
  pair();
  server_.script({{401, ""}});
  agent_->cycle();
  EXPECT_EQ(agent_->state(), st::kNotSetUp);
  EXPECT_TRUE(sleeper_.pauses().empty());  // the next cycle waits instead
  EXPECT_EQ(agent_->token(), std::nullopt);
  EXPECT_EQ(agent_->pairedUser(), std::nullopt);
  EXPECT_EQ(agent_->server(), server_.origin());

  agent_->cycle();  // no token: waits without polling
  EXPECT_EQ(server_.received().size(), 1u);
  EXPECT_EQ(sleeper_.pauses(), std::vector<Micros>{3s});
}

TEST_F(DeviceAgentTest, FailedResultPostDoesNotStopTheLoop) {
  pair();
  server_.script({{200, R"({"command":{"id":"a","action":"x"}})"}, {500, ""}, {204, ""}});
  agent_->cycle();
  EXPECT_EQ(agent_->state(), st::kOn);
  agent_->cycle();
  EXPECT_EQ(server_.received().size(), 3u);
  EXPECT_EQ(server_.received()[2].path, "/api/devices/poll");
}

TEST_F(DeviceAgentTest, UnreachableServiceIsOffline) {
  pair();
  prefs_.setString("server", "http://127.0.0.1:1");  // nothing listens on port 1
  agent_->cycle();
  EXPECT_EQ(agent_->state(), st::kOffline);
  EXPECT_EQ(sleeper_.pauses(), std::vector<Micros>{5s});
}

TEST_F(DeviceAgentTest, OnChangeRunsOncePerChangeOnTheQueue) {
  pair();
  agent_->setPaused(true);
  agent_->setPaused(true);
  EXPECT_TRUE(seen_.empty());  // asynchronous: nothing runs until the main loop does
  drain();
  EXPECT_EQ(seen_, std::vector<std::string>{st::kPaused});

  seen_.clear();
  agent_->setPaused(false);
  drain();
  EXPECT_EQ(seen_, std::vector<std::string>{st::kOn});
  EXPECT_FALSE(prefs_.boolFor("paused"));

  seen_.clear();
  keychain_.set("token", std::nullopt);
  agent_->setPaused(true);
  agent_->setPaused(false);  // no token: not set up, whatever the origin
  drain();
  EXPECT_EQ(seen_.size(), 2u);
  EXPECT_EQ(agent_->state(), st::kNotSetUp);
}

TEST_F(DeviceAgentTest, PausedDispatcherRefusesEveryAction) {
  prefs_.setBool("paused", true);
  for (const char* action : {"screenshot", "code_status", "whatever"}) {
    try {
      agent_->run(action, Json::object());
      ADD_FAILURE() << action;
    } catch (const Error& e) {
      EXPECT_EQ(e.domain(), "Tolvin");
      EXPECT_EQ(e.code(), 3);
      EXPECT_EQ(e.message(), "Paused by the user.");
    }
  }
}

// A started agent's poll thread runs for the rest of the process. Parked in its first wait
// (nothing is set up), it never touches the test's objects again; the sleeper it waits in is
// never destroyed.
class ParkedSleeper final : public Sleeper {
 public:
  static ParkedSleeper& shared() {
    static ParkedSleeper& sleeper = *new ParkedSleeper;
    return sleeper;
  }
  void sleep(std::chrono::microseconds) override {
    std::unique_lock lock(mutex_);
    ++parked_;
    changed_.notify_all();
    changed_.wait(lock, [] { return false; });
  }
  // Whether `count` threads are parked within the generous `bound`.
  bool parked(int count, std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return parked_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int parked_ = 0;
};

// The banner's Stop stores the pause, so that it outlives the process. When it cannot be
// stored, the person is told once, and the agents stay paused whatever the file says later.
TEST_F(DeviceAgentTest, TheBannersStopStoresThePauseOrSaysItCannot) {
  static int started = 0;
  for (const bool savable : {true, false}) {
    SCOPED_TRACE(savable ? "settings that can be written" : "settings that cannot be written");
    testing::TempDir dir;
    const auto file = savable ? dir.path() / "settings.json"
                              : testing::unsavableSettings(dir.path(), R"({"paused": false})");
    Prefs prefs(file);
    const auto agent = std::make_shared<DeviceAgent>(
        AgentContext{prefs, keychain_, ParkedSleeper::shared(), queue_, http_, *coder_, display_,
                     workspace_, permissions_});
    int told = 0;
    agent->setOnPauseNotSaved([&told] { ++told; });
    agent->start();
    ASSERT_TRUE(ParkedSleeper::shared().parked(++started, std::chrono::seconds(30)));

    agent->banner().onStop();
    drain();
    EXPECT_EQ(agent->state(), st::kPaused);
    EXPECT_EQ(Prefs(file).boolFor("paused"), savable);
    EXPECT_EQ(told, savable ? 0 : 1);
    testing::rewriteInPlace(file, R"({"paused": false, "pairedUser": "u1"})");
    EXPECT_EQ(agent->paused(), !savable);
    agent->banner().onStop();
    drain();
    EXPECT_EQ(told, savable ? 0 : 1) << "told once";
  }
}

// A pause written through `paused` that cannot be saved holds too: the loop polls nothing
// and actions are refused, whatever the file says; the person is told once, and again for a
// later pause after the agents were turned on.
TEST_F(DeviceAgentTest, APauseThatCannotBeSavedHoldsForTheLifeOfTheProcess) {
  const auto file = testing::unsavableSettings(
      dir_.path(), R"({"server": ")" + server_.origin() + R"(", "paused": false})");
  Prefs prefs(file);
  const auto agent = std::make_shared<DeviceAgent>(AgentContext{
      prefs, keychain_, sleeper_, queue_, http_, *coder_, display_, workspace_, permissions_});
  keychain_.set("token", "tok-1");
  int told = 0;
  agent->setOnPauseNotSaved([&told] { ++told; });
  agent->setPaused(true);
  agent->setPaused(agent->paused());  // as pairing writes it back
  drain();
  EXPECT_EQ(told, 1);

  testing::rewriteInPlace(
      file, R"({"server": ")" + server_.origin() + R"(", "paused": false, "pairedUser": "u1"})");
  EXPECT_TRUE(agent->paused());
  agent->cycle();
  EXPECT_EQ(agent->state(), st::kPaused);
  EXPECT_TRUE(server_.received().empty());
  EXPECT_THROW(agent->run("screenshot", Json::object()), Error);

  agent->setPaused(false);
  agent->setPaused(true);
  drain();
  EXPECT_EQ(told, 2);
}

}  // namespace
}  // namespace tolvin
