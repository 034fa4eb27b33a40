// `tolvin doctor`, `tolvin pair` and `tolvin --headless` run as a person or a script runs them,
// where the session bus is missing or takes the connection and never answers: each ends (or
// runs on) within its bounds, says why, and never starts a bus through the display.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/subprocess.h"
#include "support/fake_dbus_launch.h"
#include "support/silent_socket.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTolvin = std::string(TOLVIN_BIN_DIR) + "/tolvin";

struct Outcome {
  ExitStatus status{.code = -1};
  std::string out, err;
};

Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            std::optional<std::string> input = std::nullopt) {
  Outcome result;
  auto process = Subprocess::spawn({.executable = kTolvin,
                                    .args = args,
                                    .environment = environment,
                                    .input = std::move(input),
                                    .onOutput = [&](std::string_view s) { result.out += s; },
                                    .onErrorOutput = [&](std::string_view s) { result.err += s; }});
  const auto status = process->waitFor(60s);  // far beyond the bounds: it hangs otherwise
  if (!status) {
    process->signal(SIGKILL);
    process->wait();
  }
  process->waitForOutput(5s);
  if (status) result.status = *status;
  return result;
}

std::string secretServiceLine(const std::string& json) {
  const auto report = nlohmann::json::parse(json, nullptr, false);
  if (!report.is_object()) return "no report: " + json;
  for (const auto& check : report["checks"]) {
    if (check["check"] == "secret-service") return check["text"];
  }
  return "no secret-service check";
}

// A session bus whose daemon hangs: doctor gives it its 3 s and says so.
TEST(WithoutSessionBusTest, DoctorGivesUpOnABusThatNeverAnswers) {
  testing::TempDir dir;
  testing::SilentSocket silent(dir.path() / "bus");
  const auto start = Clock::now();
  const Outcome doctor = run({"doctor", "--json"},
                             environmentWith({{"DBUS_SESSION_BUS_ADDRESS", silent.address()},
                                              {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                              {"TOLVIN_TEST_PROFILE", "1"}},
                                             {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}));
  EXPECT_LT(Clock::now() - start, 30s);
  EXPECT_FALSE(doctor.status.signaled);
  EXPECT_EQ(doctor.status.code, 1) << doctor.out << doctor.err;
  // With no Secret Service answering, the token is kept in its file: the keyring is not needed.
  EXPECT_EQ(secretServiceLine(doctor.out),
            "Secret Service: the session bus at " + silent.address() +
                " did not answer within 3 s; not needed here, as the device token is kept in a "
                "file.");
}

// A display but no session bus (a server's X session without D-Bus): GLib would start one
// through X11 and wait on it. Doctor and pair say there is none at once; the agent runs
// without it until asked to stop; none of them runs dbus-launch.
TEST(WithoutSessionBusTest, WithADisplayNoBusIsStartedAndEachSaysThereIsNone) {
  testing::TempDir dir;
  testing::FakeDbusLaunch launcher(dir.path() / "bin");
  const fs::path runtime = dir.path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const auto environment =
      environmentWith({{"DISPLAY", ":59731"},
                       {"XDG_RUNTIME_DIR", runtime.string()},
                       {"PATH", launcher.path()},
                       {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                       {"XDG_STATE_HOME", (dir.path() / "state").string()},
                       {"TOLVIN_TEST_PROFILE", "1"}},
                      {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
  const std::string noBus =
      "there is no session bus (DBUS_SESSION_BUS_ADDRESS is not set and there is no " +
      (runtime / "bus").string() + ")";

  const Outcome doctor = run({"doctor", "--json"}, environment);
  EXPECT_EQ(doctor.status.code, 1) << doctor.out << doctor.err;
  EXPECT_EQ(
      secretServiceLine(doctor.out),
      "Secret Service: " + noBus + "; not needed here, as the device token is kept in a file.");

  // Without a Secret Service the token goes to its private file.
  const Outcome pair = run({"pair", "--server", "http://127.0.0.1:9"}, environment, "t0ken\n");
  EXPECT_EQ(pair.status.code, 0) << pair.err;
  EXPECT_EQ(pair.err, "");
  EXPECT_TRUE(fs::exists(dir.path() / "config" / "app.tolvin.Tolvin.test" / "token"));

  // The agent: once its activity history is open, everything it does at start has been done.
  Outcome headless;
  auto agent = Subprocess::spawn({.executable = kTolvin,
                                  .args = {"--headless"},
                                  .environment = environment,
                                  .onErrorOutput = [&](std::string_view s) { headless.err += s; }});
  const fs::path history = dir.path() / "state" / "app.tolvin.Tolvin.test" / "history.sqlite3";
  for (int i = 0; i < 600 && !fs::exists(history) && agent->running(); ++i) {
    std::this_thread::sleep_for(50ms);  // another process's start, not a timed behaviour
  }
  EXPECT_TRUE(fs::exists(history)) << "the agent did not open its history";
  agent->signal(SIGTERM);
  const auto ended = agent->waitFor(10s);
  ASSERT_TRUE(ended);
  agent->waitForOutput(5s);
  EXPECT_FALSE(ended->signaled);
  EXPECT_EQ(ended->code, 0) << headless.err;
  EXPECT_NE(headless.err.find("tolvin: " + noBus +
                              "; without it the keyring, and the device token in it, cannot be "
                              "reached\n"),
            std::string::npos)
      << headless.err;

  EXPECT_FALSE(launcher.ran()) << "a session bus was started through the display";
}

}  // namespace
}  // namespace tolvin
