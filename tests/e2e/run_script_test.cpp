// scripts/run as a newcomer meets it: a second run while one is going on, and the app quitting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/fd.h"
#include "platform/subprocess.h"
#include "support/bundles.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

// What a run printed so far, from its reader threads.
class Output {
 public:
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view s) {
      std::lock_guard lock(mutex_);
      text_ += s;
    };
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

std::shared_ptr<Subprocess> startRun(Output& out) {
  // Without a display or a bus of the caller's, the run starts a private session of its own.
  return Subprocess::spawn(
      {.executable = std::string(TOLVIN_SCRIPTS_DIR) + "/run",
       .environment = environmentWith({}, {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}),
       .onOutput = out.sink(),
       .onErrorOutput = out.sink()});
}

pid_t parentOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("PPid:", 0) == 0) return pid_t(std::stoi(line.substr(5)));
  }
  return 0;
}

TEST(RunScriptTest, ASecondRunNamesTheFirstAndTheFirstSaysWhenTolvinQuits) {
  const std::filesystem::path root = std::filesystem::path(TOLVIN_SCRIPTS_DIR).parent_path();
  // The script builds and runs the default build; another build's tests leave it alone.
  if (!std::filesystem::equivalent(root / "build" / "bin", TOLVIN_BIN_DIR)) {
    GTEST_SKIP() << "scripts/run runs the default build only";
  }
  {
    // A person's own run of this tree holds the lock; it is theirs, not this test's.
    const Fd lock(
        ::open((root / "build" / "run.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) GTEST_SKIP() << "scripts/run is running here";
  }
  Output first;
  auto run = startRun(first);
  ASSERT_TRUE(testing::waitUntil(
      [&] { return first.text().find("Press Ctrl-C") != std::string::npos; }, 300s))
      << first.text();
  const auto apps =
      testing::processesRunning(std::filesystem::canonical(root / "build" / "bin" / "tolvin"));
  pid_t app = 0;
  for (const pid_t pid : apps) {
    if (parentOf(pid) == run->pid()) app = pid;
  }
  ASSERT_NE(app, 0) << "no tolvin of the run";

  Output second;
  const auto secondRun = startRun(second);
  const ExitStatus refused = secondRun->wait();
  // The exit can be seen before the readers have drained the pipes.
  secondRun->waitForOutput(5s);
  EXPECT_EQ(refused.code, 1) << second.text();
  EXPECT_NE(second.text().find("already running (pid " + std::to_string(run->pid()) +
                               ", console http://127.0.0.1:"),
            std::string::npos)
      << second.text();
  EXPECT_TRUE(run->running());
  EXPECT_EQ(::kill(app, 0), 0) << "the second run ended the first one's tolvin";

  ::kill(app, SIGTERM);
  const auto ended = run->waitFor(60s);
  ASSERT_TRUE(ended) << first.text();
  run->waitForOutput(5s);
  EXPECT_EQ(ended->code, 0);
  EXPECT_NE(first.text().find("Tolvin quit (status 0); stopping the local service."),
            std::string::npos)
      << first.text();
  EXPECT_FALSE(std::filesystem::exists(root / "build" / "run.info"));
}

}  // namespace
}  // namespace tolvin
