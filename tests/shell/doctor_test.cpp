// `tolvin doctor` run as a person runs it, in a session where parts are missing or present.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/fd.h"
#include "platform/subprocess.h"
#include "support/devservice_process.h"
#include "support/own_session_bus.h"
#include "support/scoped_env.h"
#include "support/silent_service.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

// What one finished run left behind. A status code of -1, which no program can exit with, stands
// for a run that had not ended within its time limit.
struct DoctorRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs the built program to its end and gathers both streams. `args` starts with the subcommand
// itself, as in {"doctor", "--json"}. The output callbacks append to the local `run` through a
// reference, so `run` is declared before the process that uses it.
DoctorRun doctor(const std::vector<std::string>& args,
                 const std::vector<std::string>& environment) {
  DoctorRun run;
  auto process = Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
                                    .args = args,
                                    .environment = environment,
                                    .onOutput = [&](std::string_view s) { run.out += s; },
                                    .onErrorOutput = [&](std::string_view s) { run.err += s; }});
  const auto status = process->waitFor(60s);  // bounded checks: seconds on a busy machine
  if (!status) {
    // Killed and then waited for, so no child is left behind. The status of this second wait is
    // dropped: `status` stays empty and the run is reported as -1.
    process->signal(SIGKILL);
    process->wait();
  }
  // A process can end while its last text is still in the pipes, so the end of the output is
  // waited for separately before the tests read it.
  process->waitForOutput(5s);
  run.status = status.value_or(ExitStatus{.code = -1});
  return run;
}

// A port on 127.0.0.1 where nothing listens: bound, so no other program takes it meanwhile.
class ClosedPort {
 public:
  // `address` starts zeroed, so the port asked for is 0 and the kernel picks a free one;
  // getsockname then reads back which. listen() is never called, so a connection to the port is
  // refused.
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    // The socket address holds the port in network byte order.
    port_ = ntohs(address.sin_port);
  }
  // Ends without a slash, so a test can append a path such as "/downloads/Tolvin-linux.json".
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Held open for the life of the object: closing it would give the port back to the system.
  Fd fd_;
  int port_ = 0;
};

// Returns a copy of the first check with that name, or JSON null. Indexing the returned null with
// ["ok"] gives null again, which equals neither true nor false, so a check missing from the report
// fails both kinds of expectation instead of passing as "not ok". The report must be an object
// that holds "checks".
nlohmann::json checkNamed(const nlohmann::json& report, const std::string& name) {
  for (const auto& check : report["checks"]) {
    if (check["check"] == name) return check;
  }
  return nullptr;
}

void writeSettings(const std::filesystem::path& config, const nlohmann::json& settings) {
  std::filesystem::create_directories(config / "app.tolvin.Tolvin.test");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // a doctor is started on it.
  std::ofstream(config / "app.tolvin.Tolvin.test" / "settings.json") << settings.dump();
}

// python3-dbusmock's notification server on a bus of the test's own, up once it holds its name,
// ended with the object.
class AnsweringNotificationServer {
 public:
  explicit AnsweringNotificationServer(const testing::OwnSessionBus& bus)
      : process_(Subprocess::spawn(
            {.executable = "/usr/bin/python3",
             .args = {"-m", "dbusmock", "--template", "notification_daemon"},
             .environment = environmentWith({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}})})) {
    // At most 200 waits of 100 ms, about 20 s, for Python to start and take the name.
    for (int i = 0; i < 200 && !bus.owned("org.freedesktop.Notifications"); ++i) {
      std::this_thread::sleep_for(100ms);
    }
    // An EXPECT, since the fatal ASSERT macros return from their function and cannot be used in a
    // constructor. The test goes on and is marked as failed.
    EXPECT_TRUE(bus.owned("org.freedesktop.Notifications")) << "no notification server";
  }
  // In the test this object is declared after the bus, so it is destroyed first and the server
  // ends while its bus is still there.
  ~AnsweringNotificationServer() {
    process_->signal(SIGTERM);
    process_->waitFor(5s);
  }
  // A copy would share the process, and the first of the two to be destroyed would end it for
  // both.
  AnsweringNotificationServer(const AnsweringNotificationServer&) = delete;
  AnsweringNotificationServer& operator=(const AnsweringNotificationServer&) = delete;

 private:
  std::shared_ptr<Subprocess> process_;
};

// No keyring, no notification server, no tray, the service down and no display: each is a ✗
// line that says what to do, and the status says the agent cannot work.
TEST(DoctorTest, ASessionWithItsPartsStoppedIsToldWhatIsMissing) {
  testing::TempDir dir;
  testing::OwnSessionBus bus(dir.path());
  // A named object, so the port stays taken through all three runs and `origin()` can be compared
  // with the report's text.
  ClosedPort down;
  writeSettings(dir.path() / "config", {{"appURL", down.origin()}});
  const auto environment = environmentWith({{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                            {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                            {"TOLVIN_TEST_PROFILE", "1"}},
                                           {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});

  const DoctorRun json = doctor({"doctor", "--json"}, environment);
  EXPECT_FALSE(json.status.signaled);
  EXPECT_EQ(json.status.code, 1) << json.out << json.err;
  // With exceptions turned off, text that is not JSON gives a discarded value, which is no object:
  // the next line then fails and prints what the doctor wrote.
  const auto report = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << json.out;
  EXPECT_EQ(report["ok"], false);
  for (const char* missing : {"session", "screen-capture", "input", "secret-service",
                              "notifications", "tray", "service", "paired", "autostart"}) {
    EXPECT_EQ(checkNamed(report, missing)["ok"], false) << missing;
  }
  // The conversion to a string throws if the check or its text is missing, which fails the test
  // too.
  const std::string service = checkNamed(report, "service")["text"];
  EXPECT_NE(service.find(down.origin() + "/downloads/Tolvin-linux.json did not answer"),
            std::string::npos)
      << service;

  const DoctorRun text = doctor({"doctor"}, environment);
  EXPECT_EQ(text.status.code, 1);
  EXPECT_NE(text.out.find("\u2717 Secret Service: no keyring answers"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\u2717 Tray: no tray host"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("\u2713 Screen"), std::string::npos) << text.out;

  // An option it does not know gives status 2, apart from the 1 of failed checks. The usage line
  // is compared whole, so nothing else may be on the error stream.
  const DoctorRun wrong = doctor({"doctor", "--yaml"}, environment);
  EXPECT_EQ(wrong.status.code, 2);
  EXPECT_EQ(wrong.err, "usage: tolvin doctor [--json]\n");
}

// A notification server that holds its name and never answers, as a hung one does, is no
// notification server: it is asked, and the doctor still ends within its bounds.
TEST(DoctorTest, ANotificationServerThatNeverAnswersIsNone) {
  testing::TempDir dir;
  testing::OwnSessionBus bus(dir.path());
  std::unique_ptr<testing::SilentService> silent;
  {
    // The silent service runs inside the test process and is made while that process's own
    // environment points at the private bus. The block ends the override as soon as the service
    // exists.
    testing::ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    silent = std::make_unique<testing::SilentService>("org.freedesktop.Notifications");
  }
  // The temporary gives its port back at the end of this statement, which is enough here: no
  // assertion below reads the service check.
  writeSettings(dir.path() / "config", {{"appURL", ClosedPort().origin()}});
  const auto environment = environmentWith({{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                            {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                            {"TOLVIN_TEST_PROFILE", "1"}},
                                           {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
  const DoctorRun json = doctor({"doctor", "--json"}, environment);
  ASSERT_FALSE(json.status.signaled);
  const auto report = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << json.out << json.err;
  EXPECT_EQ(checkNamed(report, "notifications")["ok"], false) << json.out;
  // Failing the check is not enough, as a doctor that never looked would fail it too. The recorded
  // call shows that the server was asked.
  const auto calls = silent->calls();
  EXPECT_NE(
      std::find(calls.begin(), calls.end(), "org.freedesktop.Notifications.GetServerInformation"),
      calls.end());
}

// Everything the agent needs is there: status 0, the paired user named, and the token, which
// the keyring holds, appears nowhere.
TEST(DoctorTest, AWorkingSessionPassesAndNeverShowsTheToken) {
  testing::TempDir dir;
  testing::OwnSessionBus bus(dir.path());
  const AnsweringNotificationServer notifications(bus);
  // The test itself takes the tray watcher's name; no watcher program runs behind it.
  ASSERT_TRUE(bus.own("org.kde.StatusNotifierWatcher"));

  // A throwaway unlocked keyring on this bus, holding the test profile's token.
  const auto data = dir.path() / "data";
  std::filesystem::create_directories(data / "keyrings");
  // A keyring in gnome-keyring's plain text format has no password, so nothing prompts for one.
  // The two lock settings keep it open.
  std::ofstream(data / "keyrings" / "login.keyring")
      << "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n";
  // Names the default keyring, the one secret-tool stores into: "login" stands for login.keyring.
  std::ofstream(data / "keyrings" / "default") << "login";
  // A runtime folder of its own: the session's keyring has its control socket in the shared one.
  const auto runtime = dir.path() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // Shared by the daemon and secret-tool, so both meet on the private bus.
  const auto keyringEnvironment = environmentWith({{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                   {"XDG_DATA_HOME", data.string()},
                                                   {"XDG_RUNTIME_DIR", runtime.string()}});
  auto keyring = Subprocess::spawn({.executable = "/usr/bin/gnome-keyring-daemon",
                                    .args = {"--start", "--foreground", "--components=secrets"},
                                    .environment = keyringEnvironment});
  // An unmistakable string, so finding it in the output can only mean a leak. It reaches
  // secret-tool through standard input.
  const std::string token = "doctor-token-never-shown-7f3a";
  bool stored = false;
  // Each failed store is followed by 200 ms of sleep, so 100 attempts allow 20 s besides the time
  // the attempts take.
  for (int attempt = 0; attempt < 100 && !stored; ++attempt) {  // until the keyring is up
    auto store = Subprocess::spawn({.executable = "/usr/bin/secret-tool",
                                    .args = {"store", "--label=Tolvin", "service",
                                             "app.tolvin.Tolvin.test", "account", "token"},
                                    .environment = keyringEnvironment,
                                    .input = token});
    stored = store->wait().code == 0;
    if (!stored) std::this_thread::sleep_for(200ms);  // another process's start
  }
  ASSERT_TRUE(stored) << "the keyring did not start";

  testing::DevServiceProcess service(dir.path());
  const auto config = dir.path() / "config";
  // A list made up of pairs that start with a string becomes a JSON object, while the inner list
  // of one string becomes an array of one folder.
  writeSettings(config, {{"appURL", service.origin()},
                         {"pairedUser", "user-7"},
                         {"codeFolders", {dir.path().string()}}});
  std::filesystem::create_directories(config / "autostart");
  std::ofstream(config / "autostart" / "app.tolvin.Tolvin.desktop") << "[Desktop Entry]\n";

  // DISPLAY is not among the names in the second list, unlike in the tests above: this session
  // needs its display.
  const DoctorRun run =
      doctor({"doctor", "--json"}, environmentWith({{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                    {"XDG_CONFIG_HOME", config.string()},
                                                    {"TOLVIN_TEST_PROFILE", "1"}},
                                                   {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}));
  // Before the assertions, because a failed ASSERT below returns from the test at once.
  keyring->signal(SIGTERM);
  EXPECT_EQ(run.status.code, 0) << run.out << run.err;
  const auto report = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << run.out;
  for (const char* present :
       {"session", "screen-capture", "input", "secret-service", "notifications", "tray",
        "coding-folders", "service", "paired", "autostart"}) {
    EXPECT_EQ(checkNamed(report, present)["ok"], true) << checkNamed(report, present);
  }
  // The id is the `pairedUser` written to the settings above.
  EXPECT_EQ(checkNamed(report, "paired")["text"], "Paired: for user id user-7.");
  EXPECT_EQ(run.out.find(token), std::string::npos);
  EXPECT_EQ(run.err.find(token), std::string::npos);
}

}  // namespace
}  // namespace tolvin
