// The real executables on a machine without a desktop session: no session bus, so no Secret
// Service. `tolvin pair` keeps the device token in a file only its user can read, and
// `tolvin --headless` polls the local service with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/args.h"
#include "core/fd.h"
#include "platform/subprocess.h"
#include "support/devservice_process.h"
#include "support/e2e_agent.h"
#include "support/process_tree.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kTolvin = std::string(TOLVIN_BIN_DIR) + "/tolvin";

// A server's environment: a home and a runtime folder of its own, no session bus (neither an
// address nor a socket where the bus would be), no display.
std::vector<std::string> serverEnvironment(const fs::path& dir) {
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  return environmentWith({{"HOME", (dir / "home").string()},
                          {"XDG_CONFIG_HOME", (dir / "config").string()},
                          {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                          {"TOLVIN_TEST_PROFILE", "1"}},
                         {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
                          "XDG_SESSION_TYPE", "XAUTHORITY", "CREDENTIALS_DIRECTORY"});
}

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

nlohmann::json checkNamed(const nlohmann::json& report, const std::string& name) {
  for (const auto& check : report["checks"]) {
    if (check["check"] == name) return check;
  }
  return nullptr;
}

TEST(ServerTest, WithoutASessionBusTheTokenIsKeptInAPrivateFileTheAgentPollsWith) {
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path());
  const auto device = service.admin("POST", "/admin/devices", {{"user", "alice"}, {"name", "vm"}});
  const std::string token = device["token"];
  const auto env = serverEnvironment(dir.path());
  const fs::path given = dir.path() / "given-token";
  std::ofstream(given) << token << "\n";
  fs::permissions(given, fs::perms::owner_read | fs::perms::owner_write);

  // The token reaches `tolvin pair` a moment after it starts, through its standard input, as
  // from `tolvin pair --server URL < file`: meanwhile its command line and environment are
  // looked at.
  std::string pairErr;
  auto shell =
      Subprocess::spawn({.executable = "/bin/sh",
                         .args = {"-c", "{ sleep 1; cat \"$1\"; } | \"$0\" pair --server \"$2\"",
                                  kTolvin, given.string(), service.origin()},
                         .environment = env,
                         .onErrorOutput = [&](std::string_view s) { pairErr += s; }});
  const std::optional<pid_t> pair = testing::childRunning(shell->pid(), kTolvin);
  ASSERT_TRUE(pair) << "tolvin pair did not start";
  ASSERT_FALSE(testing::procFile(*pair, "environ").empty()) << "its environment is not readable";
  EXPECT_FALSE(testing::showsInArgvOrEnvironment(*pair, token));
  const auto paired = shell->waitFor(30s);
  ASSERT_TRUE(paired) << "tolvin pair did not end: without a bus it must not wait on one";
  shell->waitForOutput(5s);
  EXPECT_EQ(paired->code, 0) << pairErr;

  const fs::path folder = dir.path() / "config" / "app.tolvin.Tolvin.test";
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder / "token"), 0600u);
  EXPECT_EQ(readFile((folder / "token").c_str()), token);
  std::ifstream settings(folder / "settings.json");
  EXPECT_EQ(nlohmann::json::parse(settings), (nlohmann::json{{"server", service.origin()}}));

  std::string output;
  auto agent = Subprocess::spawn({.executable = kTolvin,
                                  .args = {"--headless"},
                                  .environment = env,
                                  .onOutput = [&](std::string_view s) { output += s; },
                                  .onErrorOutput = [&](std::string_view s) { output += s; }});
  const Json waited = testing::sendCommand(service, device, "wait", {{"duration", 0}});
  EXPECT_EQ(waited["ok"], true) << waited.dump();
  // No display here: answered with the reason.
  const Json screenshot = testing::sendCommand(service, device, "screenshot", Json::object());
  EXPECT_EQ(screenshot["ok"], false) << screenshot.dump();
  for (const pid_t pid : testing::processTree(agent->pid())) {
    EXPECT_FALSE(testing::showsInArgvOrEnvironment(pid, token)) << pid;
  }

  // doctor says where the token is, never what it is; the keyring is not needed.
  std::string report, reportErr;
  auto doctor = Subprocess::spawn({.executable = kTolvin,
                                   .args = {"doctor", "--json"},
                                   .environment = env,
                                   .onOutput = [&](std::string_view s) { report += s; },
                                   .onErrorOutput = [&](std::string_view s) { reportErr += s; }});
  ASSERT_TRUE(doctor->waitFor(60s));
  doctor->waitForOutput(5s);
  const auto json = nlohmann::json::parse(report, nullptr, false);
  ASSERT_TRUE(json.is_object()) << report << reportErr;
  EXPECT_EQ(checkNamed(json, "token-store")["ok"], true) << checkNamed(json, "token-store");
  EXPECT_EQ(checkNamed(json, "token-store")["text"],
            "Token store: the file " + (folder / "token").string() +
                ", only you can read it (where an earlier pairing stored it).");
  EXPECT_EQ(checkNamed(json, "secret-service")["needed"], false);
  EXPECT_EQ(checkNamed(json, "paired")["ok"], true);
  EXPECT_EQ(report.find(token), std::string::npos);
  EXPECT_EQ(reportErr.find(token), std::string::npos);

  agent->signal(SIGTERM);
  const auto status = agent->waitFor(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  agent->waitForOutput(5s);
  EXPECT_EQ(output.find(token), std::string::npos);
}

// Asked for (--token-file) on a machine whose keyring answers, the token goes to the file;
// one that others can read is refused, and the agent says so instead of using it.
TEST(ServerTest, AskedForTheFileOnADesktopAndRefusedWhenOthersCanReadIt) {
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path());
  const auto device = service.admin("POST", "/admin/devices", {{"user", "alice"}});
  const std::string token = device["token"];
  // The session's bus and keyring stay: only the configuration is the test's own.
  const auto env = environmentWith(
      {{"XDG_CONFIG_HOME", (dir.path() / "config").string()}, {"TOLVIN_TEST_PROFILE", "1"}},
      {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
  auto pair = Subprocess::spawn({.executable = kTolvin,
                                 .args = {"pair", "--server", service.origin(), "--token-file"},
                                 .environment = env,
                                 .input = token + "\n"});
  ASSERT_EQ(pair->wait().code, 0);
  const fs::path file = dir.path() / "config" / "app.tolvin.Tolvin.test" / "token";
  EXPECT_EQ(readFile(file.c_str()), token);
  EXPECT_EQ(modeOf(file), 0600u);

  fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
  std::string err;
  auto agent = Subprocess::spawn({.executable = kTolvin,
                                  .args = {"--headless"},
                                  .environment = env,
                                  .onErrorOutput = [&](std::string_view s) { err += s; }});
  const std::string id = service.admin(
      "POST", "/admin/commands", {{"deviceId", device["deviceId"]}, {"action", "wait"}})["id"];
  // Never polled with it: the command waits unanswered.
  const Json result = service.admin("GET", "/admin/results/" + id + "?wait=4", nullptr);
  EXPECT_FALSE(result.contains("ok")) << result.dump();
  agent->signal(SIGTERM);
  ASSERT_TRUE(agent->waitFor(10s));
  agent->waitForOutput(5s);
  EXPECT_NE(err.find(file.string() + " may be read or written by other users, so Tolvin does "
                                     "not use it"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find(token), std::string::npos);
}

// `tolvin pair --token-file` where the agent reads its token elsewhere (the "tokenStore"
// setting says the keyring, or systemd hands over a credential): exit 1 naming what makes it,
// and no token file the agent would leave unread.
TEST(ServerTest, TheTokenFileIsRefusedWhereTheAgentReadsAnotherStore) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "config" / "app.tolvin.Tolvin.test";
  const fs::path credentials = dir.path() / "credentials";
  fs::create_directories(credentials);
  std::ofstream(credentials / "tolvin-token") << "the-units-token\n";
  fs::permissions(credentials / "tolvin-token", fs::perms::owner_read);
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    bool credential;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"the setting", "keyring", false, "the \"tokenStore\" setting says \"keyring\""},
      {"the credential", std::nullopt, true, "systemd hands the agent its token as the credential"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (c.setting)
      std::ofstream(folder / "settings.json") << nlohmann::json{{"tokenStore", *c.setting}};
    auto env = serverEnvironment(dir.path());
    if (c.credential) env.push_back("CREDENTIALS_DIRECTORY=" + credentials.string());
    std::string err;
    auto pair =
        Subprocess::spawn({.executable = kTolvin,
                           .args = {"pair", "--server", "http://127.0.0.1:9", "--token-file"},
                           .environment = env,
                           .input = std::string("t0ken-for-the-file\n"),
                           .onErrorOutput = [&](std::string_view s) { err += s; }});
    const auto status = pair->waitFor(30s);
    ASSERT_TRUE(status);
    pair->waitForOutput(5s);
    EXPECT_EQ(status->code, 1) << err;
    EXPECT_NE(err.find("tolvin pair: " + c.named), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("; nothing was stored\n")) << err;
    EXPECT_FALSE(fs::exists(folder / "token"));
  }
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Not paired and without a display, the agent says both once and keeps waiting; paired from
// another process meanwhile, it polls and answers without a restart.
TEST(ServerTest, UnpairedSaysSoOnceAndPollsAsSoonAsPaired) {
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path());
  const auto device = service.admin("POST", "/admin/devices", {{"user", "alice"}});
  const auto env = serverEnvironment(dir.path());
  struct Shared {
    std::mutex mutex;
    std::string err;
  };
  auto shared = std::make_shared<Shared>();
  const auto err = [shared] {
    std::lock_guard lock(shared->mutex);
    return shared->err;
  };
  auto agent = Subprocess::spawn({.executable = kTolvin,
                                  .args = {"--headless"},
                                  .environment = env,
                                  .onErrorOutput = [shared](std::string_view s) {
                                    std::lock_guard lock(shared->mutex);
                                    shared->err += s;
                                  }});
  const std::string notPaired =
      "tolvin: not paired: run `tolvin pair --server URL` with the device token on standard "
      "input\n";
  const std::string noDisplay =
      "tolvin: no X display (DISPLAY is not set), so screenshots and input fail; the agent keeps "
      "trying at each command\n";
  for (int i = 0; i < 500 && err().find(notPaired) == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);  // another process's start
  }
  ASSERT_NE(err().find(notPaired), std::string::npos) << err();
  std::this_thread::sleep_for(4s);  // more than one of the unpaired agent's 3 s cycles
  EXPECT_TRUE(agent->running());

  ASSERT_TRUE(testing::pairDevice(service, device, env));
  const Json answered = testing::sendCommand(service, device, "wait", {{"duration", 0}});
  EXPECT_EQ(answered["ok"], true) << answered.dump();
  const Json blind = testing::sendCommand(service, device, "screenshot", Json::object());
  EXPECT_EQ(blind["ok"], false) << blind.dump();

  agent->signal(SIGTERM);
  ASSERT_TRUE(agent->waitFor(10s));
  agent->waitForOutput(5s);
  EXPECT_EQ(countOf(err(), notPaired), 1u) << err();
  EXPECT_EQ(countOf(err(), noDisplay), 1u) << err();
  EXPECT_EQ(err().find(device["token"].get<std::string>()), std::string::npos);
}

}  // namespace
}  // namespace tolvin
