#include "agent/open_app.h"

#include <gtest/gtest.h>

#include "fakes/fake_sleeper.h"
#include "fakes/fake_workspace.h"
#include "support/thrown_error.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using Micros = std::chrono::microseconds;
using Names = std::vector<std::string>;
using Fronts = std::vector<std::optional<std::string>>;

// `checks` pauses between looks at the front, then the final one.
std::vector<Micros> waited(int checks) {
  std::vector<Micros> pauses(std::size_t(checks), 200ms);
  pauses.push_back(400ms);
  return pauses;
}

TEST(OpenAppTest, FindsOrLaunchesThenWaitsForTheFront) {
  const std::vector<RunningApp> running = {
      {"Notes Archive", true, "archive"}, {"Visual Studio Code", true, "code"},
      {"Safari", true, "safari"},         {"Notes", true, "notes"},
      {"Menu Clock", false, "clock"},     {"", true, "unnamed"}};
  struct Case {
    const char* text;
    Fronts fronts;  // the front at each look, from the first after the app was found
    Names activated;
    Names launched;
    std::vector<Micros> pauses;
    std::string app;  // the answer's "app", when it answers
    int code = 0;     // the error's code, when it fails
    std::string message;
  };
  const std::vector<Case> cases = {
      // trimmed and lower-cased; found running, nothing launched
      {" \tsAFARI  ", {"Safari"}, {"Safari"}, {}, waited(0), "Safari"},
      {"code", {"Visual Studio Code"}, {"Visual Studio Code"}, {}, waited(0), "Visual Studio Code"},
      // an exact name wins over an earlier one that holds it
      {"notes", {"Notes"}, {"Notes"}, {}, waited(0), "Notes"},
      // applications that are not ordinary ones are never matched; nameless ones neither
      {"menu clock", {"Menu Clock"}, {}, {"menu clock"}, waited(0), "Menu Clock"},
      // launched with the text as received; the front reaches it after two checks
      {" Terminal ",
       {"Safari", std::nullopt, "Terminal"},
       {},
       {" Terminal "},
       waited(2),
       "Terminal"},
      // either name holding the other ends the wait
      {"chrome", {"Safari", "Google Chrome"}, {}, {"chrome"}, waited(1), "Google Chrome"},
      {"microsoft word", {"", "Word"}, {}, {"microsoft word"}, waited(1), "Word"},
      // the wait ends after twenty checks, and is no failure
      {"slow app", {"Safari"}, {}, {"slow app"}, waited(20), "Safari"},
      {"slow app", {std::nullopt}, {}, {"slow app"}, waited(20), ""},
      // a blank name launches nothing and waits for nothing
      {"", {}, {}, {}, {}, "", 6, "No app name given."},
      {" \t ", {}, {}, {}, {}, "", 6, "No app name given."},
      // nothing of that name is installed: the text as received in the message
      {" Nothing Here",
       {},
       {},
       {" Nothing Here"},
       {},
       "",
       7,
       "There's no app called  Nothing Here on this computer."},
  };
  for (const Case& c : cases) {
    testing::FakeWorkspace workspace;
    testing::FakeSleeper sleeper;
    workspace.apps = running;
    workspace.installed = {"menu clock", " Terminal ", "chrome", "microsoft word", "slow app"};
    workspace.frontmostLater = c.fronts;
    const auto error = testing::thrownError([&] {
      const OpenedApp opened = openApp(workspace, sleeper, c.text);
      EXPECT_EQ(opened.result, (Json{{"ok", true}, {"app", c.app}})) << c.text;
      // What was brought forward is named as the desktop names it, not as it was asked for.
      if (!c.activated.empty()) {
        EXPECT_EQ(opened.name, c.activated[0]) << c.text;
      }
    });
    EXPECT_EQ(error ? error->code() : 0, c.code) << c.text;
    EXPECT_EQ(error ? error->message() : "", c.message) << c.text;
    // What the service is told of the name it gave is left out where it may not be kept.
    if (c.code == 7) {
      EXPECT_EQ(error->messageWithoutInput(), "There's no app called \u2026 on this computer.");
    }
    EXPECT_EQ(workspace.activated, c.activated) << c.text;
    EXPECT_EQ(workspace.launched, c.launched) << c.text;
    EXPECT_EQ(sleeper.pauses(), c.pauses) << c.text;
  }
}

// A window manager that prevents focus stealing maps a launched application behind the
// window in front: it is brought forward once its window is there, and the answer names it.
TEST(OpenAppTest, ALaunchedApplicationIsBroughtForwardOnceItsWindowAppears) {
  struct Case {
    std::optional<int> windowAt;  // the look at which its window is there
    std::string app;
    std::vector<Micros> pauses;
    int asks;
  };
  const Case cases[] = {
      {0, "Editor", waited(1), 1},
      {3, "Editor", waited(4), 4},
      {std::nullopt, "Terminal", waited(20), 20},  // it never opens a window
  };
  for (const Case& c : cases) {
    testing::FakeWorkspace workspace;
    testing::FakeSleeper sleeper;
    workspace.installed = {"editor"};
    workspace.frontmost = "Terminal";
    workspace.launchedName = "Editor";
    workspace.launchedWindowAt = c.windowAt;
    const OpenedApp opened = openApp(workspace, sleeper, "editor");
    EXPECT_EQ(opened.result, (Json{{"ok", true}, {"app", c.app}}));
    // What was started, as the desktop calls it, whatever came to the front.
    EXPECT_EQ(opened.name, "Editor");
    EXPECT_EQ(sleeper.pauses(), c.pauses);
    EXPECT_EQ(workspace.forwardAsks, c.asks);
  }
  // What runs already is activated, not looked for as a launch.
  testing::FakeWorkspace workspace;
  testing::FakeSleeper sleeper;
  workspace.apps = {{"Editor", true, "editor"}};
  workspace.frontmostLater = {"Terminal", "Editor"};
  EXPECT_EQ(openApp(workspace, sleeper, "editor").result, (Json{{"ok", true}, {"app", "Editor"}}));
  EXPECT_EQ(workspace.forwardAsks, 0);
}

TEST(OpenAppTest, ALaunchFailureIsThePlatformsError) {
  testing::FakeWorkspace workspace;
  testing::FakeSleeper sleeper;
  workspace.launchError = Error("GLib", 3, "Failed to execute child process");
  const auto error = testing::thrownError([&] { openApp(workspace, sleeper, "Broken"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "GLib");
  EXPECT_EQ(error->code(), 3);
  EXPECT_EQ(error->message(), "Failed to execute child process");
  EXPECT_TRUE(sleeper.pauses().empty());
}

}  // namespace
}  // namespace tolvin
