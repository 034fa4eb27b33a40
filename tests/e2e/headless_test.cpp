// The real executables end to end: tolvin-devservice, `tolvin pair` and `tolvin --headless`
// under the test profile, with the session's keyring.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>

#include "core/args.h"
#include "core/keychain.h"
#include "platform/http.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/subprocess.h"
#include "support/devservice_process.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

TEST(HeadlessTest, PairedAgentAnswersEveryCommandOnceAndStopsOnSignal) {
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path());
  const auto device = service.admin("POST", "/admin/devices", {{"user", "alice"}, {"name", "vm"}});
  const std::string token = device["token"];

  // An empty TOLVIN_TEST_PROFILE still selects the test profile.
  const auto env =
      environmentWith({{"XDG_CONFIG_HOME", dir.path().string()}, {"TOLVIN_TEST_PROFILE", ""}});
  auto pair = Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
                                 .args = {"pair", "--server", service.origin() + "/"},
                                 .environment = env,
                                 .input = token + "\n"});
  EXPECT_EQ(pair->wait().code, 0);

  const auto settings = dir.path() / "app.tolvin.Tolvin.test" / "settings.json";
  std::ifstream in(settings);
  const Json stored = Json::parse(in);
  EXPECT_EQ(stored, (Json{{"server", service.origin()}}));  // the token is not in the file
  LibsecretStore store;
  EXPECT_EQ(Keychain(store, "app.tolvin.Tolvin.test").get("token"), token);

  std::string output;
  auto agent = Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
                                  .args = {"--headless"},
                                  .environment = env,
                                  .onOutput = [&](std::string_view s) { output += s; },
                                  .onErrorOutput = [&](std::string_view s) { output += s; }});
  std::vector<std::string> ids;
  for (const char* action : {"screenshot", "no_such_action"}) {
    ids.push_back(service.admin("POST", "/admin/commands",
                                {{"deviceId", device["deviceId"]}, {"action", action}})["id"]);
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Json result = service.admin("GET", "/admin/results/" + ids[i] + "?wait=20", nullptr);
    ASSERT_TRUE(result.contains("ok")) << result.dump();
    EXPECT_EQ(result["ok"], false);
    EXPECT_TRUE(result["result"].contains("error"));
  }
  EXPECT_EQ(service.admin("GET", "/admin/results/" + ids[1], nullptr)["result"]["error"],
            "Unknown action no_such_action");

  agent->signal(SIGTERM);
  const auto status = agent->waitFor(10s);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->signaled);
  EXPECT_EQ(status->code, 0);
  agent->waitForOutput(5s);
  EXPECT_EQ(output.find(token), std::string::npos);  // the token never reaches the output
}

TEST(HeadlessTest, PairRejectsBadInputWithExitTwo) {
  testing::TempDir dir;
  const auto env =
      environmentWith({{"XDG_CONFIG_HOME", dir.path().string()}, {"TOLVIN_TEST_PROFILE", "1"}});
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  for (const Case& c : std::vector<Case>{{{"pair", "--server", "not a url"}, "tok\n"},
                                         {{"pair", "--server", "http://127.0.0.1:9"}, ""}}) {
    std::string err;
    auto p = Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
                                .args = c.args,
                                .environment = env,
                                .input = c.input,
                                .onErrorOutput = [&](std::string_view s) { err += s; }});
    EXPECT_EQ(p->wait().code, 2);
    p->waitForOutput(5s);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "app.tolvin.Tolvin.test" / "settings.json"));
}

}  // namespace
}  // namespace tolvin
