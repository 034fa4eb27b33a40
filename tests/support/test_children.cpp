#include "support/test_children.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/fd.h"
#include "platform/processes.h"

namespace tolvin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child by pid and start time: a pid alone may be taken again by a later process.
using Child = std::pair<pid_t, std::uint64_t>;

// This process's living children (zombies are gone already, waiting only for their reaping).
std::vector<ProcessIdentity> livingChildren() {
  std::vector<ProcessIdentity> children;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr !=
        name.data() + name.size()) {
      continue;
    }
    // "pid (name) state ppid ...": the name may hold spaces and parentheses of its own.
    const auto stat = readFile(("/proc/" + name + "/stat").c_str());
    if (!stat) continue;
    const auto close = stat->rfind(')');
    if (close == std::string::npos || close + 4 >= stat->size()) continue;
    const std::string_view fields = std::string_view(*stat).substr(close + 4);  // from ppid
    pid_t parent = 0;
    std::from_chars(fields.data(), fields.data() + fields.size(), parent);
    if (parent != self) continue;
    // processIdentity() refuses zombies and processes of other users.
    if (auto child = processIdentity(pid)) children.push_back(std::move(*child));
  }
  return children;
}

// WebKit's network, web and sandbox helpers: WebKit starts them when it first needs them and
// keeps them for every later view of the process.
bool webKitHelper(const ProcessIdentity& child) {
  const std::string program = child.executable.filename();
  return program.rfind("WebKit", 0) == 0 || program == "bwrap" || program == "xdg-dbus-proxy";
}

std::set<Child> identities(const std::vector<ProcessIdentity>& processes) {
  std::set<Child> set;
  for (const auto& p : processes) set.emplace(p.pid, p.startTime);
  return set;
}

// Kills the children not in `kept`, then those their ends hand over to this process, until
// none is left; one line on standard error names what the test had left running.
void endChildrenExcept(const std::set<Child>& kept, const char* test) {
  std::set<std::string> ended;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (true) {
    std::vector<ProcessIdentity> left;
    for (auto& child : livingChildren()) {
      if (!kept.count({child.pid, child.startTime}) && !webKitHelper(child)) {
        left.push_back(std::move(child));
      }
    }
    if (left.empty()) break;
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "%s left %zu processes that would not end\n", test, left.size());
      return;
    }
    for (const auto& child : left) {
      // Only that very process: its pid may have been reaped and taken by another meanwhile.
      if (signalProcess(child, SIGKILL)) ended.insert(child.executable.filename().string());
    }
    std::this_thread::sleep_for(10ms);  // the kernel ending them, not a timed behaviour
  }
  if (ended.empty()) return;
  std::string names;
  for (const auto& name : ended) names += " " + name;
  std::fprintf(stderr, "%s left processes running; they were killed:%s\n", test, names.c_str());
}

class ChildrenEndWithTheTest final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { before_ = identities(livingChildren()); }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    endChildrenExcept(before_, (std::string(test.test_suite_name()) + "." + test.name()).c_str());
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { endChildrenExcept({}, "the tests"); }

 private:
  std::set<Child> before_;
};

}  // namespace

void endChildrenWithEachTest() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ChildrenEndWithTheTest);
}

}  // namespace tolvin::testing
