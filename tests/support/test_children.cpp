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
#include <sstream>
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

// This process's living children, from /proc/PID/stat ("pid (name) state ppid ... start",
// the start time being field 22; the name may hold spaces and parentheses of its own).
// Zombies have ended already and wait only for their reaping.
std::set<Child> livingChildren() {
  std::set<Child> children;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr !=
        name.data() + name.size()) {
      continue;
    }
    const auto stat = readFile(("/proc/" + name + "/stat").c_str());
    if (!stat) continue;
    const auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat->substr(close + 1));
    std::string state, field;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent != self || state == "Z" || state == "X") continue;
    for (int index = 5; index <= 22; ++index) fields >> field;
    std::uint64_t start = 0;
    std::from_chars(field.data(), field.data() + field.size(), start);
    children.emplace(pid, start);
  }
  return children;
}

// WebKit's network, web and sandbox helpers: WebKit starts them when it first needs them and
// keeps them for every later view of the process.
bool webKitHelper(const ProcessIdentity& child) {
  const std::string program = child.executable.filename();
  return program.rfind("WebKit", 0) == 0 || program == "bwrap" || program == "xdg-dbus-proxy";
}

// Kills the children not in `kept`, then those their ends hand over to this process, until
// none is left; one line on standard error names what the test had left running.
void endChildrenExcept(const std::set<Child>& kept, const std::string& test) {
  std::set<std::string> ended;
  std::set<Child> spared;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (true) {
    std::vector<Child> left;
    for (const Child& child : livingChildren()) {
      if (!kept.count(child) && !spared.count(child)) left.push_back(child);
    }
    if (left.empty()) break;
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "%s left %zu processes that would not end\n", test.c_str(), left.size());
      return;
    }
    for (const Child& child : left) {
      // None while it is still starting its program: the next round sees it.
      const auto process = processIdentity(child.first);
      if (!process || process->startTime != child.second) continue;
      if (webKitHelper(*process)) {
        spared.insert(child);
      } else if (signalProcess(*process, SIGKILL)) {
        // Only that very process: signalProcess checks it is still the one listed.
        ended.insert(process->executable.filename().string());
      }
    }
    std::this_thread::sleep_for(10ms);  // the kernel ending them, not a timed behaviour
  }
  if (ended.empty()) return;
  std::string names;
  for (const auto& name : ended) names += " " + name;
  std::fprintf(stderr, "%s left processes running; they were killed:%s\n", test.c_str(),
               names.c_str());
}

class ChildrenEndWithTheTest final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { before_ = livingChildren(); }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    endChildrenExcept(before_, std::string(test.test_suite_name()) + "." + test.name());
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
