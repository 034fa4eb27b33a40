// The headless agent's user unit as a user manager on a server runs it: its ExecStart with its
// Environment= and UMask=, the environment the manager gives (a user bus, no display), and a
// drop-in's pairing settings. No systemd runs here, so the command line is run as the unit
// would run it: a private display comes up at the unit's size, the agent pairs through its
// token file, answers the local service on that display, and takes the display with it when
// it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/args.h"
#include "core/fd.h"
#include "platform/subprocess.h"
#include "support/captured_output.h"
#include "support/devservice_process.h"
#include "support/e2e_agent.h"
#include "support/fake_dbus_launch.h"
#include "support/own_session_bus.h"
#include "support/process_tree.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct ServiceSection {
  std::string execStart;
  std::vector<std::string> environment;  // "NAME=value"
  std::string umask;
};

// The [Service] lines the test runs by: ExecStart=, each Environment=, UMask=.
ServiceSection readUnit(const fs::path& unit) {
  ServiceSection section;
  std::ifstream in(unit);
  bool service = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[")) service = line == "[Service]";
    if (!service) continue;
    if (line.starts_with("ExecStart=")) section.execStart = line.substr(10);
    if (line.starts_with("Environment=")) section.environment.push_back(line.substr(12));
    if (line.starts_with("UMask=")) section.umask = line.substr(6);
  }
  return section;
}

// The unit's command line as its service manager runs it: under its UMask=, with `env` and the
// sanitizers' settings (their reports go to the run's folder), its standard error kept.
std::shared_ptr<Subprocess> startAsTheUnit(const ServiceSection& unit, const std::string& command,
                                           std::vector<std::string> env, testing::Captured& err) {
  for (const char* sanitizer : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(sanitizer)) {
      env.push_back(std::string(sanitizer) + "=" + value);
    }
  }
  return Subprocess::spawn({.executable = "/bin/sh",
                            .args = {"-c", "umask " + unit.umask + " && exec \"$0\"", command},
                            .environment = std::move(env),
                            .onErrorOutput = err.sink()});
}

// The state letter of /proc/PID/stat; 'X' when the process is gone.
char stateOf(pid_t pid) {
  const std::string stat = testing::procFile(pid, "stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 'X' : stat[close + 2];
}

std::string environmentValue(pid_t pid, const std::string& name) {
  const std::string environ = testing::procFile(pid, "environ");
  std::size_t at = 0;
  while (at < environ.size()) {
    const std::size_t end = environ.find('\0', at);
    const std::string entry = environ.substr(at, end - at);
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

int runWithDisplay(const std::string& display, const std::string& cookies) {
  return Subprocess::spawn({.executable = "/usr/bin/xdpyinfo",
                            .environment = std::vector<std::string>{"DISPLAY=" + display,
                                                                    "XAUTHORITY=" + cookies},
                            .onOutput = [](std::string_view) {}})
      ->wait()
      .code;
}

TEST(AgentUnitTest, ItsCommandLineStartsAPrivateDisplayAndTheAgentAnswersOnIt) {
  const fs::path source = fs::path(TOLVIN_TESTS_DIR).parent_path();
  const ServiceSection unit = readUnit(source / "deploy" / "systemd" / "tolvin-agent.service");
  ASSERT_EQ(unit.execStart, "/opt/tolvin/Tolvin.app/Contents/Linux/tolvin-agent");
  ASSERT_EQ(unit.umask, "0077");
  // The build tree holds it beside tolvin, as the bundle does.
  const std::string command =
      std::string(TOLVIN_BIN_DIR) + "/" + fs::path(unit.execStart).filename().string();

  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path());
  const auto device = service.admin("POST", "/admin/devices", {{"user", "alice"}, {"name", "vm"}});
  const std::string token = device["token"];
  const fs::path home = dir.path() / "home";
  const fs::path runtime = dir.path() / "runtime";
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  // The user manager's bus, where it puts it; no keyring on it.
  testing::OwnSessionBus bus(runtime);
  const fs::path secret = dir.path() / "alice.token";
  std::ofstream(secret) << token << "\n";
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);

  // What a user manager gives its services, the unit's own settings, and a drop-in's.
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                  "HOME=" + home.string(),
                                  "LANG=C.UTF-8",
                                  "XDG_RUNTIME_DIR=" + runtime.string(),
                                  "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                                  "TOLVIN_TEST_PROFILE=1",
                                  "TOLVIN_SERVER=" + service.origin(),
                                  "TOLVIN_TOKEN_FILE=" + secret.string()};
  env.insert(env.end(), unit.environment.begin(), unit.environment.end());
  testing::Captured err;
  const auto agent = startAsTheUnit(unit, command, env, err);

  const Json screenshot = testing::sendCommand(service, device, "screenshot", Json::object());
  ASSERT_EQ(screenshot["ok"], true) << screenshot.dump() << err.text();
  // The unit's TOLVIN_SCREEN.
  EXPECT_EQ(unit.environment, std::vector<std::string>{"TOLVIN_SCREEN=1280x800"});
  EXPECT_EQ(screenshot["result"]["width"], 1280);
  EXPECT_EQ(screenshot["result"]["height"], 800);
  const Json apps = testing::sendCommand(service, device, "list_apps", Json::object());
  EXPECT_EQ(apps["ok"], true) << apps.dump();

  // The shell became the wrapper, which became the agent: the display's programs are its
  // children. Nothing of them holds the token.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(agent->pid()) + "/exe"),
            fs::path(std::string(TOLVIN_BIN_DIR) + "/tolvin"));
  std::map<std::string, pid_t> display;
  for (const pid_t child : testing::childrenOf(agent->pid())) {
    std::string name = testing::procFile(child, "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    display[name] = child;
  }
  ASSERT_TRUE(display.count("Xvfb")) << "no Xvfb below the agent";
  ASSERT_TRUE(display.count("openbox")) << "no window manager below the agent";
  for (const pid_t pid : testing::processTree(agent->pid())) {
    EXPECT_FALSE(testing::showsInArgvOrEnvironment(pid, token)) << pid;
  }
  const fs::path tokenFile = home / ".config" / "app.tolvin.Tolvin.test" / "token";
  EXPECT_EQ(readFile(tokenFile.c_str()), token);

  // Only a holder of the cookie reaches the display.
  const std::string displayName = environmentValue(agent->pid(), "DISPLAY");
  const std::string cookies = environmentValue(agent->pid(), "XAUTHORITY");
  ASSERT_FALSE(displayName.empty());
  EXPECT_EQ(runWithDisplay(displayName, cookies), 0);
  EXPECT_NE(runWithDisplay(displayName, "/dev/null"), 0);

  agent->signal(SIGTERM);
  const auto status = agent->waitFor(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << err.text();
  for (const auto& [name, pid] : display) {
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {  // the kernel ending it
      const char state = stateOf(pid);
      gone = state == 'X' || state == 'Z';
      if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << name << " outlived the agent";
  }
  EXPECT_EQ(err.text().find(token), std::string::npos);
}

// With the credential a unit hands over (LoadCredential=tolvin-token:FILE) and the service's
// address in a drop-in, the system unit's command line, without a session bus as a system
// service has none, pairs with it and the agent polls with it, read where systemd put it: no
// token file is written, the credential is left as it was, and no bus is started.
TEST(AgentUnitTest, WithSystemdsCredentialTheTokenIsReadThereAndNeverCopied) {
  const fs::path source = fs::path(TOLVIN_TESTS_DIR).parent_path();
  const ServiceSection unit = readUnit(source / "deploy" / "systemd" / "tolvin-agent@.service");
  const std::string command =
      std::string(TOLVIN_BIN_DIR) + "/" + fs::path(unit.execStart).filename().string();
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path());
  const auto device = service.admin("POST", "/admin/devices", {{"user", "alice"}});
  const std::string token = device["token"];
  const fs::path home = dir.path() / "home";
  const fs::path credentials = dir.path() / "credentials";
  fs::create_directories(home);
  fs::create_directories(credentials);
  std::ofstream(credentials / "tolvin-token") << token << "\n";
  fs::permissions(credentials / "tolvin-token", fs::perms::owner_read);
  fs::permissions(credentials, fs::perms::owner_read | fs::perms::owner_exec);
  // The system unit's own folder as its runtime folder, and no session bus: a system service
  // has none. Nothing may start one through the private display either.
  fs::create_directories(dir.path() / "runtime");
  fs::permissions(dir.path() / "runtime", fs::perms::owner_all);
  testing::FakeDbusLaunch launcher(dir.path() / "bin");
  std::vector<std::string> env = {
      "PATH=" + launcher.folder().string() + ":/usr/local/bin:/usr/bin:/bin",
      "HOME=" + home.string(),
      "XDG_RUNTIME_DIR=" + (dir.path() / "runtime").string(),
      "CREDENTIALS_DIRECTORY=" + credentials.string(),
      "TOLVIN_TEST_PROFILE=1",
      "TOLVIN_SERVER=" + service.origin()};
  for (const std::string& entry : unit.environment) {
    if (!entry.starts_with("XDG_RUNTIME_DIR=")) env.push_back(entry);
  }
  testing::Captured err;
  const auto agent = startAsTheUnit(unit, command, env, err);
  const Json waited = testing::sendCommand(service, device, "wait", {{"duration", 0}});
  EXPECT_EQ(waited["ok"], true) << waited.dump() << err.text();
  const fs::path folder = home / ".config" / "app.tolvin.Tolvin.test";
  EXPECT_FALSE(fs::exists(folder / "token"));
  std::ifstream settings(folder / "settings.json");
  EXPECT_EQ(nlohmann::json::parse(settings, nullptr, false),
            (nlohmann::json{{"server", service.origin()}}));
  EXPECT_EQ(readFile((credentials / "tolvin-token").c_str()), token + "\n");
  agent->signal(SIGTERM);
  ASSERT_TRUE(agent->waitFor(10s));
  agent->waitForOutput(5s);
  EXPECT_EQ(err.text().find(token), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "runtime" / "bus"));
  EXPECT_FALSE(launcher.ran()) << "a session bus was started through the display";
  fs::permissions(credentials, fs::perms::owner_all);
}

}  // namespace
}  // namespace tolvin
