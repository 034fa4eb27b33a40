// The pieces the real `tolvin` runs beside itself failing under it: the web page's process, the
// X server, and the coding tools it starts for the agent.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "coder/shell_runner.h"
#include "core/args.h"
#include "faults/desktop_session.h"
#include "platform/subprocess.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::PrivateBus;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t found = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

// The processes below `ancestor` whose name is `name`, as /proc shows them.
std::vector<pid_t> descendantsNamed(pid_t ancestor, const std::string& name) {
  const auto parentOf = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return pid_t(0);
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
  };
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command != name) continue;
    for (pid_t up = pid_t(std::stoi(id)); up > 1; up = parentOf(up)) {
      if (up == ancestor) {
        found.push_back(pid_t(std::stoi(id)));
        break;
      }
    }
  }
  return found;
}

// The page's process dies (killed, or out of memory): the window loads its page again, and the
// agent never noticed.
TEST(WebProcessFaultTest, AKilledPageProcessReloadsThePage) {
  DesktopSession session({.display = true});
  ASSERT_TRUE(session.pair());
  session.start({}, {{"TOLVIN_SNAPSHOT", (session.home() / "page.png").string()}});
  // Each page that finishes is announced: "snapshot URL".
  ASSERT_TRUE(PrivateBus::eventually([&] { return count(session.out().text(), "snapshot ") > 0; }))
      << "the page never finished loading";
  const std::size_t before = count(session.out().text(), "snapshot ");
  std::vector<pid_t> pages;
  ASSERT_TRUE(PrivateBus::eventually([&] {
    pages = descendantsNamed(session.app().pid(), "WebKitWebProces");
    return !pages.empty();
  })) << "no page process";
  for (const pid_t page : pages) ::kill(page, SIGKILL);
  EXPECT_TRUE(PrivateBus::eventually([&] {
    return count(session.out().text(), "snapshot ") > before;
  })) << "the page was not loaded again: "
      << session.out().text();
  EXPECT_EQ(session.command("cursor_position")["ok"], true);
  EXPECT_TRUE(session.app().running());
  session.quitCleanly();
}

// The X server goes away (the session ended): the application ends with it, with status 0 and
// one line saying why, rather than acting later on whatever session comes up on the display.
TEST(DisplayFaultTest, TheApplicationQuitsWithTheDisplayInOneLine) {
  DesktopSession session({.display = true});
  ASSERT_TRUE(session.pair());
  session.start({});
  EXPECT_EQ(session.command("cursor_position")["ok"], true);
  session.stopDisplay();
  const auto status = session.app().waitFor(20s);
  ASSERT_TRUE(status) << "tolvin outlived its display";
  session.app().waitForOutput(5s);
  EXPECT_FALSE(status->signaled) << "ended by signal " << status->code;
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(session.err().ownLines(),
            std::vector<std::string>{"tolvin: the display is gone; quitting"})
      << session.err().text();
}

// A coding tool that behaves badly, named by what it does with the task it is given.
constexpr const char* kUnrulyTool = R"sh(#!/bin/sh
if [ "$1" = "--version" ]; then echo "claude 9.9.9 (fake)"; exit 0; fi
case "$*" in
  *hang*) trap '' INT; exec sleep 600 ;;
  *flood*) exec cat /dev/urandom ;;
  *die*) echo '{"type":"assistant","message":{"content":[{"type":"text","text":"Starting"}]}}'
         kill -KILL $$ ;;
esac
)sh";

void run(const fs::path& folder, std::vector<std::string> args) {
  ASSERT_EQ(git(folder.string(), std::move(args), 20s).code, 0);
}

// Each misbehaving tool leaves the agent answering every other command meanwhile; the task ends
// when it is stopped (the hanging and the flooding tool) or by itself (the one that dies), and
// its status says it is done. Nothing the tool did can hold the agent's memory or its answers.
TEST(CodingToolFaultTest, AToolThatHangsFloodsOrDiesNeverHoldsUpTheAgent) {
  DesktopSession session({});
  const fs::path bin = session.home() / ".local" / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "claude") << kUnrulyTool;
  fs::permissions(bin / "claude", fs::perms(0755));
  const fs::path project = session.home() / "proj";
  fs::create_directories(project);
  run(project, {"init", "-q"});
  run(project, {"-c", "user.email=t@example.com", "-c", "user.name=T", "commit", "-q",
                "--allow-empty", "-m", "start"});
  fs::create_directories(session.settingsFile().parent_path());
  std::ofstream(session.settingsFile()) << Json{{"codeFolders", {project.string()}}}.dump();
  ASSERT_TRUE(session.pair());
  session.start({"--headless"});

  struct Case {
    const char* behaviour;
    bool stop;  // whether the task must be stopped to end
  };
  for (const Case& c : {Case{"hang", true}, Case{"flood", true}, Case{"die", false}}) {
    SCOPED_TRACE(c.behaviour);
    const std::string job = std::string("job-") + c.behaviour;
    const Json started = session.command(
        "code_start", {{"jobId", job}, {"prompt", c.behaviour}, {"folder", "proj"}});
    ASSERT_EQ(started["ok"], true) << started.dump();
    for (int i = 0; i < 3; ++i) {
      const Json status = session.command("code_status", {{"jobId", job}});
      EXPECT_EQ(status["ok"], true) << status.dump();
      EXPECT_TRUE(session.command("cursor_position").contains("ok"));
    }
    if (c.stop) {
      EXPECT_EQ(session.command("code_stop", {{"jobId", job}})["result"],
                (Json{{"stopped", true}}));
    }
    Json status;
    EXPECT_TRUE(PrivateBus::eventually([&] {
      status = session.command("code_status", {{"jobId", job}});
      return status["result"]["done"] == true;
    })) << "the task never ended: "
        << status.dump();
  }
  session.quitCleanly();
}

}  // namespace
}  // namespace tolvin
