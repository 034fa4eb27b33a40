// The real executables end to end: tolvin-devservice, `tolvin pair` and `tolvin --headless`
// under the test profile, with the session's keyring.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coder/checkpoint.h"
#include "coder/shell_runner.h"
#include "core/args.h"
#include "core/keychain.h"
#include "platform/http.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/subprocess.h"

#include "support/devservice_process.h"
#include "support/e2e_agent.h"
#include "support/own_session_bus.h"
#include "support/temp_dir.h"
// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::OwnXServer;
using testing::pairAndStart;
using testing::sendCommand;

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
    // A picture where there is a display to see, the reason where there is none.
    EXPECT_TRUE(result["result"].contains(result["ok"] == true ? "image" : "error"));
  }
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    EXPECT_EQ(service.admin("GET", "/admin/results/" + ids[0], nullptr)["ok"], true);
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

// The X server stops while the agent runs, then another starts on the same display: the agent
// answers in between that the display is gone (no permission to give: nothing the person
// allows brings it back), and sees the new screen afterwards.
TEST(HeadlessTest, CarriesOnWhenTheXServerGoesAwayAndComesBack) {
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path());
  const auto device = service.admin("POST", "/admin/devices", {{"user", "alice"}});
  std::optional<OwnXServer> x(std::in_place);
  ASSERT_GE(x->number(), 0) << "Xvfb did not start";
  const int number = x->number();
  const auto env = environmentWith({{"XDG_CONFIG_HOME", dir.path().string()},
                                    {"TOLVIN_TEST_PROFILE", "1"},
                                    {"DISPLAY", ":" + std::to_string(number)}});
  const auto agent = pairAndStart(service, device, env);
  ASSERT_TRUE(agent);
  const auto command = [&](const std::string& action, const Json& args = Json::object()) {
    return sendCommand(service, device, action, args);
  };
  const Json first = command("screenshot");
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["result"]["width"], 1024);

  x.reset();
  const std::string display = ":" + std::to_string(number);
  const Json gone = command("screenshot");
  EXPECT_EQ(gone["ok"], false) << gone.dump();
  EXPECT_EQ(gone["result"]["error"],
            "The display is gone (the X server at " + display + " closed the connection).");
  for (const char* action : {"left_click", "cursor_position"}) {
    const Json after = command(action);
    EXPECT_EQ(after["ok"], false) << after.dump();
    EXPECT_EQ(after["result"]["error"],
              "The display is gone (no X server answers at " + display + ").")
        << after.dump();
  }

  x.emplace(number);
  ASSERT_EQ(x->number(), number) << "Xvfb did not start again on :" << number;
  const Json back = command("screenshot");
  EXPECT_EQ(back["ok"], true) << back.dump();
  EXPECT_TRUE(back["result"].contains("image"));

  // Gone while the agent is idle, and the next command is input: it is refused, not sent
  // into the dead connection and reported done.
  x.reset();
  const Json idleGone = command("left_click");
  EXPECT_EQ(idleGone["ok"], false) << idleGone.dump();
  x.emplace(number);
  ASSERT_EQ(x->number(), number) << "Xvfb did not start again on :" << number;
  EXPECT_EQ(command("left_click")["ok"], true);

  EXPECT_TRUE(agent->running());
  agent->signal(SIGTERM);
  const auto status = agent->waitFor(10s);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->signaled);
}

// "open_app" through the running executable, on an X server of the test's own with openbox:
// an application that runs is brought forward, one that does not is started from its desktop
// entry.
TEST(HeadlessTest, OpenAppOfARunningAndOfANotYetRunningApplication) {
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path());
  const auto device = service.admin("POST", "/admin/devices", {{"user", "alice"}});
  OwnXServer x;
  ASSERT_GE(x.number(), 0) << "Xvfb did not start";
  const std::string window = std::string(TOLVIN_BIN_DIR) + "/tolvin-test-window";
  std::filesystem::create_directories(dir.path() / "data" / "applications");
  std::ofstream(dir.path() / "data" / "applications" / "e2e-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=E2E Probe\nExec=sh -c \"exec " << window
      << " --app-name e2e-probe 2>/dev/null\"\n";
  const std::string display = ":" + std::to_string(x.number());
  // The desktop keeps the system's data folders (openbox finds its theme there); the agent
  // sees only the test's.
  const auto desktop = environmentWith({{"DISPLAY", display}});
  const auto env = environmentWith({{"XDG_CONFIG_HOME", dir.path().string()},
                                    {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                    {"XDG_DATA_DIRS", (dir.path() / "none").string()},
                                    {"XDG_STATE_HOME", (dir.path() / "state").string()},
                                    {"TOLVIN_TEST_PROFILE", "1"},
                                    {"DISPLAY", display}});
  const auto wm = Subprocess::spawn(
      {.executable = "/usr/bin/openbox", .args = {"--sm-disable"}, .environment = desktop});
  const auto running = Subprocess::spawn({.executable = window,
                                          .args = {"--app-name", "e2e-running"},
                                          .environment = desktop,
                                          .onOutput = [](std::string_view) {}});
  const auto agent = pairAndStart(service, device, env);
  ASSERT_TRUE(agent);
  const auto command = [&](const std::string& action, const Json& args = Json::object()) {
    return sendCommand(service, device, action, args);
  };
  bool listed = false;
  Json apps;
  for (int i = 0; i < 100 && !listed; ++i) {
    apps = command("list_apps", Json::object());
    listed = apps["result"].value("note", "").find("E2e-running") != std::string::npos;
    if (!listed) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(listed) << "the window manager never listed the test window: " << apps.dump();

  // Started, it comes in front of the running one; then the running one is brought forward.
  const Json launched = command("open_app", {{"text", "e2e probe"}});
  EXPECT_EQ(launched["result"], (Json{{"ok", true}, {"app", "E2E Probe"}})) << launched.dump();
  EXPECT_EQ(command("open_app", {{"text", "e2e-running"}})["result"],
            (Json{{"ok", true}, {"app", "E2e-running"}}));
  EXPECT_EQ(command("open_app", {{"text", "Nothing Installed"}})["result"],
            (Json{{"error", "There's no app called Nothing Installed on this computer."}}));

  // The history names each app as this computer does, and never what was asked for instead.
  Json entries;
  for (int i = 0; i < 100; ++i) {
    entries = testing::historyJson(env, {"history", "--json"});
    if (!entries.empty() && entries[0]["action"] == "open_app") break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(entries.size(), 3u) << entries.dump(2);
  EXPECT_EQ(entries[0]["description"], "Tried to open an app that isn't here");
  EXPECT_EQ(entries[0]["error"], "There's no app called \u2026 on this computer.");
  EXPECT_EQ(entries[1]["description"], "Opened E2e-running");
  EXPECT_EQ(entries[2]["description"], "Opened E2E Probe");

  agent->signal(SIGTERM);
  agent->waitFor(10s);
  running->signal(SIGTERM);
  running->waitFor(10s);
  wm->signal(SIGTERM);
  wm->waitFor(10s);
  x.stop();  // the launched window goes with its display
}

// Whether `pid` catches `signal`, as /proc/PID/status says ("SigCgt", a hexadecimal mask).
bool catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
  }
  return false;
}

template <typename Condition>
bool waitUntil(Condition condition, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);  // waiting on another process, not timing behaviour
  }
  return true;
}

// A terminal or a session that goes away (SIGHUP) ends the agent as cleanly as a request to
// quit: status 0, not the signal's.
TEST(HeadlessTest, EachQuitSignalEndsTheAgentCleanly) {
  testing::TempDir dir;
  const auto env =
      environmentWith({{"XDG_CONFIG_HOME", dir.path().string()}, {"TOLVIN_TEST_PROFILE", "1"}});
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    auto agent = Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
                                    .args = {"--headless"},
                                    .environment = env});
    ASSERT_TRUE(waitUntil([&] { return catches(agent->pid(), signal); }, 20s))
        << "the agent does not catch the signal";
    agent->signal(signal);
    const auto status = agent->waitFor(10s);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->signaled);
    EXPECT_EQ(status->code, 0);
  }
}

// The agent ends on SIGTERM or SIGINT while "left_mouse_down" holds the left button: the X
// server lets go of what the agent's connection held, so nothing stays pressed.
TEST(HeadlessTest, NothingStaysPressedWhenTheAgentEnds) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    testing::TempDir dir;
    testing::DevServiceProcess service(dir.path());
    const auto device = service.admin("POST", "/admin/devices", {{"user", "alice"}});
    OwnXServer x;
    ASSERT_GE(x.number(), 0) << "Xvfb did not start";
    const auto agent = pairAndStart(service, device,
                                    environmentWith({{"XDG_CONFIG_HOME", dir.path().string()},
                                                     {"TOLVIN_TEST_PROFILE", "1"},
                                                     {"DISPLAY", x.display()}}));
    ASSERT_TRUE(agent);
    const std::unique_ptr<::Display, decltype(&XCloseDisplay)> d(XOpenDisplay(x.display().c_str()),
                                                                 XCloseDisplay);
    ASSERT_TRUE(d);
    const auto buttons = [&] {
      ::Window root = 0, child = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned int state = 0;
      XQueryPointer(d.get(), DefaultRootWindow(d.get()), &root, &child, &rx, &ry, &wx, &wy, &state);
      return state & (Button1Mask | Button2Mask | Button3Mask);
    };
    const Json down =
        sendCommand(service, device, "left_mouse_down", {{"coordinate", Json::array({100, 100})}});
    ASSERT_EQ(down["ok"], true) << down.dump();
    EXPECT_EQ(buttons(), unsigned(Button1Mask));
    agent->signal(signal);
    ASSERT_TRUE(agent->waitFor(10s));
    // The server lets go once it has seen the connection close.
    EXPECT_TRUE(waitUntil([&] { return buttons() == 0; }, 5s));
  }
}

// A file-size limit makes the write that passes it fail, not the process: `tolvin pair` under
// a limit of nothing says it could not store the address, and no signal ends it.
TEST(HeadlessTest, AFileSizeLimitFailsTheWriteNotTheProcess) {
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer's runtime writes a file of its own before main, where no program can catch
  // the limit's signal yet.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  testing::TempDir dir;
  std::string err;
  auto pair = Subprocess::spawn(
      {.executable = "/bin/sh",
       .args = {"-c", "ulimit -f 0 && exec \"$0\" \"$@\"", std::string(TOLVIN_BIN_DIR) + "/tolvin",
                "pair", "--server", "http://127.0.0.1:9"},
       .environment = environmentWith(
           {{"XDG_CONFIG_HOME", dir.path().string()}, {"TOLVIN_TEST_PROFILE", "1"}}),
       .input = "tok\n",
       .onErrorOutput = [&](std::string_view s) { err += s; }});
  const ExitStatus status = pair->wait();
  pair->waitForOutput(5s);
  EXPECT_FALSE(status.signaled) << "ended by signal " << status.code;
  EXPECT_EQ(status.code, 1) << err;
  EXPECT_NE(err.find("could not be stored in the settings file"), std::string::npos) << err;
}

// The session bus goes away under the agent (the session ended, or the bus daemon died): the
// agent cannot reach the keyring any more, so it says so in one line and ends with status 1,
// which a supervisor restarts, rather than ending quietly with status 0.
TEST(HeadlessTest, ASessionBusThatGoesAwayEndsTheAgentWithAStatusThatSaysSo) {
  testing::TempDir dir;
  testing::OwnSessionBus bus(dir.path());
  const auto env = environmentWith({{"XDG_CONFIG_HOME", dir.path().string()},
                                    {"TOLVIN_TEST_PROFILE", "1"},
                                    {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  // Paired (in a file: no keyring on this bus), so the one line is the bus's.
  auto pair = Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
                                 .args = {"pair", "--server", "http://127.0.0.1:9"},
                                 .environment = env,
                                 .input = "tok\n"});
  ASSERT_EQ(pair->wait().code, 0);
  std::string err;
  auto agent = Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
                                  .args = {"--headless"},
                                  .environment = env,
                                  .onErrorOutput = [&](std::string_view s) { err += s; }});
  ASSERT_TRUE(waitUntil([&] { return bus.connected(agent->pid()); }, 20s))
      << "the agent never connected to the session bus";
  bus.stop();
  const auto status = agent->waitFor(20s);
  ASSERT_TRUE(status) << "the agent is still running";
  agent->waitForOutput(5s);
  EXPECT_FALSE(status->signaled);
  EXPECT_EQ(status->code, 1);
  // One line of its own. GLib's warnings of messages its libraries were still sending when the
  // bus closed (a busy machine stops the bus mid-start) are not the agent's to silence.
  std::vector<std::string> own;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && !line.starts_with("(process:")) own.push_back(line);
  }
  ASSERT_EQ(own.size(), 1u) << err;
  EXPECT_NE(own[0].find("session bus"), std::string::npos) << err;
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

namespace tolvin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void runGit(const fs::path& folder, std::vector<std::string> args) {
  ASSERT_EQ(git(folder.string(), std::move(args), 20s).code, 0);
}

TEST(HeadlessTest, CodingTaskFromStartToOutcome) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path project = home / "code" / "proj";
  fs::create_directories(home / ".local" / "bin");
  fs::create_directories(project);
  fs::copy_file(fs::path(TOLVIN_FIXTURES_DIR) / "tools" / "claude", home / ".local/bin/claude");
  runGit(project, {"init", "-q"});
  runGit(project, {"-c", "user.email=t@example.com", "-c", "user.name=T", "commit", "-q",
                   "--allow-empty", "-m", "start"});
  std::ofstream(project / "a.txt") << "a\n";
  runGit(project, {"add", "a.txt"});
  runGit(project, {"-c", "user.email=t@example.com", "-c", "user.name=T", "commit", "-qm", "a"});

  const fs::path config = dir.path() / "config";
  fs::create_directories(config / "app.tolvin.Tolvin.test");
  std::ofstream(config / "app.tolvin.Tolvin.test" / "settings.json")
      << Json{{"codeFolders", {project.string()}}}.dump();
  std::ofstream(dir.path() / "session.jsonl")
      << R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Edit","input":{"file_path":")"
      << (project / "a.txt").string() << R"("}}]}})"
      << "\n"
      << R"({"type":"result","result":"Edited a.txt.","total_cost_usd":0.5})"
      << "\n";

  testing::DevServiceProcess service(dir.path());
  const auto device = service.admin("POST", "/admin/devices", {{"user", "alice"}});
  const auto env = environmentWith({{"HOME", home.string()},
                                    {"XDG_CONFIG_HOME", config.string()},
                                    {"TOLVIN_TEST_PROFILE", "1"},
                                    {"FAKE_TOOL_STDOUT", (dir.path() / "session.jsonl").string()},
                                    {"FAKE_TOOL_TOUCH", (project / "a.txt").string()}});
  const auto agent = pairAndStart(service, device, env);
  ASSERT_TRUE(agent);

  const auto command = [&](const std::string& action, const Json& args = Json::object()) {
    return sendCommand(service, device, action, args);
  };
  const Json started =
      command("code_start", {{"jobId", "job-1"}, {"prompt", "edit a"}, {"folder", "PROJ"}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_EQ(started["result"], (Json{{"started", true},
                                     {"folder", project.string()},
                                     {"tool", "claude"},
                                     {"checkpoint", "refs/tolvin/before-job-1"}}));
  Json status;
  for (int i = 0; i < 100; ++i) {
    status = command("code_status", {{"jobId", "job-1"}, {"since", 1}});
    if (status["result"]["done"] == true) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(status["result"]["done"], true) << status.dump();
  EXPECT_EQ(status["result"]["lines"], Json::array({"Edited a.txt"}));
  EXPECT_EQ(status["result"]["result"], "Edited a.txt.");
  EXPECT_EQ(status["result"]["costUsd"], 0.5);
  EXPECT_NE(status["result"]["diffStat"].get<std::string>().find("a.txt | 1 +"), std::string::npos);
  EXPECT_EQ(command("code_stop", {{"jobId", "job-1"}})["result"], (Json{{"stopped", true}}));
  const Json missing = command("code_status", {{"jobId", "job-2"}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["result"]["error"],
            "This computer has no coding task with that id (the app may have restarted).");

  agent->signal(SIGTERM);
  EXPECT_TRUE(agent->waitFor(10s));
}

}  // namespace
}  // namespace tolvin
