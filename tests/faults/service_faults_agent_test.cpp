// The service misbehaving at the agent's two endpoints, against the real `tolvin --headless`:
// each case injects one fault into a real server on 127.0.0.1 while the agent runs and states
// what the service then sees: when the next poll comes, that the command still gets exactly
// one result (or none when the service never took it, but never two), and that the token
// never reaches another host or the agent's output.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/args.h"
#include "core/endpoints.h"
#include "core/keychain.h"
#include "faults/fault_server.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/subprocess.h"
#include "support/captured_output.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Fault;
using testing::FaultServer;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Not a real device's token: the fault servers take any.
constexpr const char* kToken = "fault-suite-device-token";
constexpr const char* kCommand =
    R"({"enabled":true,"command":{"id":"cmd-1","action":"wait","args":{"duration":0}}})";
// What a busy 2-core machine may add to any wait of the agent.
constexpr double kSlack = 15;

const std::string kPoll = endpoints::kPoll;
const std::string kResult = endpoints::kResult;

std::vector<std::string> agentEnvironment(const fs::path& dir) {
  return environmentWith({{"XDG_CONFIG_HOME", dir.string()}, {"TOLVIN_TEST_PROFILE", "1"}});
}

// `tolvin pair` with the suite's token: the settings in `dir` name `origin` as the service.
bool pair(const fs::path& dir, const std::string& origin) {
  return Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
                            .args = {"pair", "--server", origin},
                            .environment = agentEnvironment(dir),
                            .input = std::string(kToken) + "\n"})
             ->wait()
             .code == 0;
}

// `tolvin --headless` under the test profile with the settings in `dir`.
class Agent {
 public:
  // `limit`: a shell `ulimit` for the agent, set in the shell that then becomes it.
  explicit Agent(const fs::path& dir, const std::string& limit = "") {
    const std::string tolvin = std::string(TOLVIN_BIN_DIR) + "/tolvin";
    const bool limited = !limit.empty();
    process_ = Subprocess::spawn(
        {.executable = limited ? "/bin/sh" : tolvin,
         .args =
             limited
                 ? std::vector<std::string>{"-c", "ulimit " + limit + " && exec \"$0\" --headless",
                                            tolvin}
                 : std::vector<std::string>{"--headless"},
         .environment = agentEnvironment(dir),
         .onOutput = output_.sink(),
         .onErrorOutput = output_.sink()});
  }
  ~Agent() {
    process_->signal(SIGTERM);
    process_->waitFor(10s);
  }
  bool running() const { return process_->running(); }
  std::shared_ptr<Subprocess> process() const { return process_; }
  std::string output() const { return output_.text(); }

 private:
  std::shared_ptr<Subprocess> process_;
  testing::Captured output_;
};

double between(Clock::time_point a, Clock::time_point b) {
  return Seconds(b - a).count();
}

// One fault at one endpoint and what the service sees after it.
struct Case {
  const char* name;
  std::string path;  // where the fault is injected
  Fault fault;
  // How long the agent waits on the faulted request before giving up (none: it does not).
  double givesUpAfter;
  // From the end of the faulted request to the next poll.
  double nextPollAfter;
  std::size_t results;  // result posts the service takes for the command
  const char* says;     // a line on standard error, or nothing
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // The poll: the agent shows "Offline" and polls again 5 s later; the command waits.
      {"poll down", kPoll, Fault::kDown, 0, FaultServer::kDownFor.count(), 1, ""},
      {"poll slow", kPoll, Fault::kSlow, 40, 5, 1, ""},
      {"poll hung mid-body", kPoll, Fault::kHungMidBody, 40, 5, 1, ""},
      {"poll 500", kPoll, Fault::kServerError, 0, 5, 1, ""},
      {"poll garbage", kPoll, Fault::kGarbage, 0, 5, 1, ""},
      {"poll 50 MB", kPoll, Fault::kHuge, 0, 5, 1, "is larger than"},
      {"poll redirect to another host", kPoll, Fault::kRedirectAway, 0, 5, 1,
       "it leaves the service's host"},
      // The result: never sent again; the next poll goes out once the post has ended.
      {"result down", kResult, Fault::kDown, 0, FaultServer::kDownFor.count(), 0, ""},
      {"result slow", kResult, Fault::kSlow, 60, 0, 1, ""},
      {"result hung mid-body", kResult, Fault::kHungMidBody, 60, 0, 1, ""},
      {"result 500", kResult, Fault::kServerError, 0, 0, 1, ""},
      {"result garbage", kResult, Fault::kGarbage, 0, 0, 1, ""},
      {"result 50 MB", kResult, Fault::kHuge, 0, 0, 1, "is larger than"},
      {"result 401", kResult, Fault::kUnauthorized, 0, 0, 1, ""},
      {"result redirect to another host", kResult, Fault::kRedirectAway, 0, 0, 1,
       "it leaves the service's host"},
      {"result connection cut after the request", kResult, Fault::kCutAfterRequest, 0, 0, 1, ""},
  };
  return table;
}

struct Running {
  const Case& c;
  testing::TempDir dir;
  FaultServer server, elsewhere;
  bool paired;
  std::unique_ptr<Agent> agent;
  explicit Running(const Case& c) : c(c), paired(pair(dir.path(), server.origin())) {
    server.queueCommand(kCommand);
    server.inject(c.path, c.fault, elsewhere.otherHostOrigin());
    agent = std::make_unique<Agent>(dir.path());
  }
};

// Every case at once: the agent's own time-outs (40 s for a poll, 60 s for a result) decide
// how long the whole takes, not their sum.
TEST(ServiceFaultsAgentTest, EachFaultAtThePollAndTheResultEndsInOneResultAtMost) {
  std::vector<std::unique_ptr<Running>> all;
  for (const Case& c : cases()) {
    all.push_back(std::make_unique<Running>(c));
    ASSERT_TRUE(all.back()->paired) << c.name;
  }
  std::vector<std::thread> checks;
  for (const auto& r : all) {
    checks.emplace_back([&r = *r] {
      const Case& c = r.c;
      SCOPED_TRACE(c.name);
      const double bound = c.givesUpAfter + c.nextPollAfter + 2 * kSlack;
      // The faulted poll, if the service saw it, then the one that brought the command, then
      // the one after the result: the agent carried on.
      const std::size_t polls = (c.path == kPoll ? 1 : 0) + 2;
      ASSERT_TRUE(r.server.waitForRequests(kPoll, polls, std::chrono::seconds(int(bound) + 30)))
          << "the agent stopped polling: " << r.agent->output();

      const auto faulted = r.server.received(c.path);
      const auto polled = r.server.received(kPoll);
      ASSERT_FALSE(faulted.empty());
      const double waited = between(faulted[0].at, faulted[0].done);
      EXPECT_GE(waited, c.givesUpAfter - 1) << "gave up too early";
      EXPECT_LE(waited, c.givesUpAfter + kSlack) << "waited too long";
      // The first poll after the faulted request (it may be read a moment before the faulted
      // request's server side has seen the agent give up).
      Clock::time_point next{};
      for (const auto& p : polled) {
        if (p.at > faulted[0].at) {
          next = p.at;
          break;
        }
      }
      ASSERT_NE(next, Clock::time_point{});
      const double pause = between(faulted[0].done, next);
      EXPECT_GE(pause, c.nextPollAfter - 0.5) << "polled again too soon";
      EXPECT_LE(pause, c.nextPollAfter + kSlack) << "polled again too late";
      // Every poll carries the token, also after a result answered 401.
      for (const auto& p : polled) {
        EXPECT_NE(p.head.find(std::string("authorization: Bearer ") + kToken), std::string::npos);
      }
      EXPECT_TRUE(r.elsewhere.received(kPoll).empty() && r.elsewhere.received(kResult).empty())
          << "the redirect was followed to another host";
      if (*c.says != '\0') {
        EXPECT_NE(r.agent->output().find(c.says), std::string::npos) << r.agent->output();
      }
      EXPECT_TRUE(r.agent->running());
    });
  }
  for (std::thread& t : checks) t.join();

  // By now the slowest case has run for over a minute: a result sent twice would be here.
  for (const auto& r : all) {
    SCOPED_TRACE(r->c.name);
    std::size_t taken = 0;
    for (const auto& post : r->server.received(kResult)) {
      if (post.dropped) continue;
      const Json record = Json::parse(post.body, nullptr, false);
      EXPECT_EQ(record.value("id", ""), "cmd-1") << post.body;
      EXPECT_EQ(record.value("ok", false), true) << post.body;
      ++taken;
    }
    EXPECT_EQ(taken, r->c.results);
    EXPECT_EQ(r->agent->output().find(kToken), std::string::npos) << "the token was printed";
  }
}

// A poll answered 401 ends the pairing here: the token leaves the keyring, the paired user the
// settings, and no poll follows until the computer is paired again. On a full disk (a file-size
// limit of nothing) the settings file keeps its last good state and one line says why, and the
// agent carries on.
TEST(ServiceFaultsAgentTest, APollAnswered401UnpairsEvenWhenTheSettingsCannotBeWritten) {
  struct Limit {
    const char* name;
    std::string ulimit;
    bool settingsWritten;
  };
  for (const Limit& l : {Limit{"disk with room", "", true}, Limit{"disk full", "-f 0", false}}) {
    SCOPED_TRACE(l.name);
    testing::TempDir dir;
    FaultServer server;
    ASSERT_TRUE(pair(dir.path(), server.origin()));
    const fs::path settings = dir.path() / "app.tolvin.Tolvin.test" / "settings.json";
    const Json before = {{"server", server.origin()}, {"pairedUser", "alice"}};
    std::ofstream(settings) << before.dump();
    server.inject(kPoll, Fault::kUnauthorized);
    Agent agent(dir.path(), l.ulimit);

    ASSERT_TRUE(server.waitForRequests(kPoll, 1, 60s)) << agent.output();
    LibsecretStore store;
    const auto stored = [&] { return Keychain(store, "app.tolvin.Tolvin.test").get("token"); };
    const auto deadline = Clock::now() + 30s;
    while (stored() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(stored()) << "the token stayed in the keyring";
    // Unpaired, the agent asks nothing more of the service.
    EXPECT_FALSE(server.waitForRequests(kPoll, 2, 8s));

    std::ifstream in(settings);
    const Json after = Json::parse(in, nullptr, false);
    if (l.settingsWritten) {
      EXPECT_EQ(after, (Json{{"server", server.origin()}}));
    } else {
      EXPECT_EQ(after, before);
      EXPECT_NE(agent.output().find("\"pairedUser\" could not be saved"), std::string::npos)
          << agent.output();
    }
    EXPECT_TRUE(agent.running()) << agent.output();
  }
}

}  // namespace
}  // namespace tolvin
