#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_timers.h"
#include "platform/subprocess.h"
#include "support/temp_dir.h"
#include "update/bundle_fixture.h"
#include "update/bundle_layout.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two installed copies of a small program in Tolvin.app layouts ("one" and "other"), and the
// processes the test starts from them, killed at the end.
class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() {
    for (const auto& folder : {"one", "other"}) {
      const fs::path bundle = temp_.path() / folder / kBundleName;
      testing::writeFileWithMode(bundle / kBundleInfoPlist, "<plist><dict/></plist>\n");
      fs::create_directories(bundle / "Contents/Linux");
      fs::copy_file(std::string(TOLVIN_BIN_DIR) + "/tolvin-test-idle", bundle / kBundleExecutable);
    }
  }
  ~SingleInstanceTest() override {
    for (const auto& process : started_) process->signal(SIGKILL);
  }
  fs::path executable(const char* folder) const {
    return temp_.path() / folder / kBundleName / kBundleExecutable;
  }

  // Starts `program` with `args` and waits until it runs from the bundle; `ignoreQuit` starts
  // it with SIGTERM ignored, as an application busy elsewhere would; `user` as that user.
  std::pair<std::shared_ptr<Subprocess>, ProcessIdentity> start(
      const fs::path& program, std::vector<std::string> args = {}, bool ignoreQuit = false,
      std::optional<uid_t> user = std::nullopt) {
    SpawnOptions options;
    if (user) {
      const std::string id = std::to_string(*user);
      options.executable = "/usr/bin/setpriv";
      options.args = {"--reuid=" + id, "--regid=" + id, "--clear-groups", program.string()};
      options.args.insert(options.args.end(), args.begin(), args.end());
    } else if (ignoreQuit) {
      // An ignored signal stays ignored across exec.
      options.executable = "/bin/sh";
      options.args = {"-c", "trap '' TERM; exec \"$0\" \"$@\"", program.string()};
      options.args.insert(options.args.end(), args.begin(), args.end());
    } else {
      options.executable = program.string();
      options.args = std::move(args);
    }
    auto process = Subprocess::spawn(std::move(options));
    started_.push_back(process);
    if (const auto identity = waitUntilRunning(process->pid(), program)) {
      return {process, *identity};
    }
    ADD_FAILURE() << program << " did not start";
    return {process, {}};
  }

  // The process `pid` once it runs `program`; none if it does not within a generous bound.
  static std::optional<ProcessIdentity> waitUntilRunning(pid_t pid, const fs::path& program) {
    const fs::path real = fs::canonical(program);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const auto identity = processIdentity(pid); identity && identity->executable == real) {
        return identity;
      }
      std::this_thread::sleep_for(5ms);  // waiting on another process, not timing behaviour
    }
    return std::nullopt;
  }

  static std::vector<pid_t> pids(const std::vector<ProcessIdentity>& processes) {
    std::vector<pid_t> result;
    for (const auto& p : processes) result.push_back(p.pid);
    return result;
  }

  testing::TempDir temp_;
  testing::FakeTimers timers_;
  std::vector<std::shared_ptr<Subprocess>> started_;
  std::vector<std::pair<pid_t, int>> sent_;
  SignalProcess recordingSend_ = [this](const ProcessIdentity& process, int signal) {
    const bool delivered = signalProcess(process, signal);
    if (delivered) sent_.emplace_back(process.pid, signal);
    return delivered;
  };
};

TEST_F(SingleInstanceTest, TheOlderCopyOfTheSameBundleQuitsAndOtherProcessesAreLeftRunning) {
  const auto [older, olderId] = start(executable("one"));
  const auto [other, otherId] = start(executable("other"));
  const auto [headless, headlessId] = start(executable("one"), {"--headless"});
  // The launching copy, started through a linked folder: the same bundle by its real path.
  fs::create_directory_symlink(temp_.path() / "one", temp_.path() / "link");
  const auto [self, selfId] = start(executable("link"));

  const auto copies = otherInstances(selfId, processesRunning(executable("link")));
  ASSERT_EQ(pids(copies), std::vector{olderId.pid});
  quitOlderCopies(copies, timers_.schedule(), recordingSend_);

  const auto ended = older->waitFor(10s);
  ASSERT_TRUE(ended) << "the older copy did not quit";
  EXPECT_TRUE(ended->signaled);
  EXPECT_EQ(ended->code, SIGTERM);
  timers_.advance(kForceQuitDelay);
  EXPECT_EQ(sent_, (std::vector<std::pair<pid_t, int>>{{olderId.pid, SIGTERM}}));
  EXPECT_TRUE(other->running());
  EXPECT_TRUE(headless->running());
  EXPECT_TRUE(self->running());
}

// Run as root (`sudo tolvin`), only root's own older copy is asked to quit: another user's copy
// of the same bundle is theirs and keeps running.
TEST_F(SingleInstanceTest, AsRootAnotherUsersCopyIsLeftRunning) {
  if (::getuid() != 0) GTEST_SKIP() << "starting a copy as another user needs root";
  constexpr uid_t kNobody = 65534;
  // The other user may enter the test's folder to run the bundle.
  fs::permissions(temp_.path(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  const auto [theirs, theirsId] = start(executable("one"), {}, false, kNobody);
  const auto [older, olderId] = start(executable("one"));
  const auto [self, selfId] = start(executable("one"));
  EXPECT_EQ(theirsId.user, kNobody);
  EXPECT_EQ(selfId.user, 0u);

  const auto copies =
      startedEarlier(selfId, otherInstances(selfId, processesRunning(executable("one"))));
  ASSERT_EQ(pids(copies), std::vector{olderId.pid});
  quitOlderCopies(copies, timers_.schedule(), recordingSend_);
  ASSERT_TRUE(older->waitFor(10s)) << "root's older copy did not quit";
  timers_.advance(kForceQuitDelay);
  EXPECT_EQ(sent_, (std::vector<std::pair<pid_t, int>>{{olderId.pid, SIGTERM}}));
  EXPECT_TRUE(theirs->running());
  EXPECT_TRUE(self->running());
}

// Processes are found by the real path of the program they run, not by a name: a program
// started under another name (a link to it) is found, one of the same name installed elsewhere
// is not, nor another program that calls itself by this one's path.
TEST_F(SingleInstanceTest, ProcessesAreFoundByTheirProgramsPathNotByName) {
  fs::create_symlink(executable("one"), temp_.path() / "another-name");
  const auto [renamed, renamedId] = start(temp_.path() / "another-name");
  const auto [sameName, sameNameId] = start(executable("other"));
  // And a process that runs the other copy under this one's path as its name.
  const auto posing =
      Subprocess::spawn({.executable = "/bin/bash",
                         .args = {"-c", "exec -a \"$0\" \"$1\"", executable("one").string(),
                                  executable("other").string()}});
  started_.push_back(posing);
  ASSERT_TRUE(waitUntilRunning(posing->pid(), executable("other")));

  EXPECT_EQ(pids(processesRunning(executable("one"))), std::vector{renamedId.pid});
  EXPECT_EQ(renamedId.executable, fs::canonical(executable("one")));
  EXPECT_EQ(pids(processesRunning(executable("other"))).size(), 2u);
}

// A new version copied over the bundle replaces the executable's file; the copy still running
// from the old file is still this bundle's (the kernel names its program "... (deleted)").
TEST_F(SingleInstanceTest, ACopyRunningFromAReplacedExecutableIsStillTheSameBundle) {
  const auto [older, olderId] = start(executable("one"));
  fs::remove(executable("one"));
  fs::copy_file(std::string(TOLVIN_BIN_DIR) + "/tolvin-test-idle", executable("one"));
  const auto [self, selfId] = start(executable("one"));
  EXPECT_EQ(olderId.executable, fs::canonical(executable("one")));

  const auto copies = otherInstances(selfId, processesRunning(executable("one")));
  EXPECT_EQ(pids(copies), std::vector{olderId.pid});
  // And seen from the older copy, the one started from the new file is its own bundle's.
  const auto seenFromOlder = otherInstances(olderId, processesRunning(olderId.executable));
  EXPECT_EQ(pids(seenFromOlder), std::vector{selfId.pid});
  EXPECT_TRUE(signalProcess(olderId, 0)) << "a replaced file is still the same process";
}

TEST_F(SingleInstanceTest, ACopyThatIgnoresTheQuitRequestIsKilledFourSecondsLater) {
  const auto [stubborn, stubbornId] = start(executable("one"), {}, true);
  const auto [self, selfId] = start(executable("one"));

  const auto copies = otherInstances(selfId, processesRunning(executable("one")));
  ASSERT_EQ(pids(copies), std::vector{stubbornId.pid});
  quitOlderCopies(copies, timers_.schedule(), recordingSend_);
  timers_.advance(kForceQuitDelay - 1ms);
  EXPECT_EQ(sent_, (std::vector<std::pair<pid_t, int>>{{stubbornId.pid, SIGTERM}}));
  EXPECT_TRUE(stubborn->running());

  timers_.advance(1ms);
  const auto ended = stubborn->waitFor(10s);
  ASSERT_TRUE(ended) << "the copy was not killed";
  EXPECT_TRUE(ended->signaled);
  EXPECT_EQ(ended->code, SIGKILL);
  EXPECT_TRUE(self->running());
}

TEST_F(SingleInstanceTest, ASignalReachesOnlyTheVeryProcessThatWasListed) {
  const auto [copy, copyId] = start(executable("one"));
  ProcessIdentity laterStart = copyId;  // its pid handed to a process started later
  laterStart.startTime += 1;
  ProcessIdentity otherProgram = copyId;  // its pid now running another program
  otherProgram.executable = executable("other");
  for (const auto& stale : {laterStart, otherProgram}) {
    EXPECT_FALSE(signalProcess(stale, SIGKILL));
  }
  // Had either gone through, SIGKILL would have ended it first.
  EXPECT_TRUE(signalProcess(copyId, SIGTERM));
  const auto ended = copy->waitFor(10s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, SIGTERM);
  EXPECT_FALSE(signalProcess(copyId, SIGKILL)) << "it has ended";
}

}  // namespace
}  // namespace tolvin
