/*
 * Checks when UpdatePrompts announces an update, asks about it, checks for one or installs it. The
 * hooks and the fake Questions append to one shared log, so a single comparison covers both which
 * steps ran and their order. A test can change the ready version and the user's answer between
 * calls, since both are read when the prompts ask for them.
 */
#include "shell/update_prompts.h"

#include <gtest/gtest.h>

#include <vector>

#include "shell/questions.h"

namespace tolvin {
namespace {

// Records what the prompts did, in order.
class UpdatePromptsTest : public ::testing::Test {
 protected:
  // Stands in for the user: it logs the question and gives the preset answer, which is no until a
  // test sets update. The other two questions leave no trace in the log.
  struct Answers final : Questions {
    std::vector<std::string>& log;
    bool update = false;
    explicit Answers(std::vector<std::string>& l) : log(l) {}
    bool letAgentsUseComputer() override { return false; }
    void pauseNotSaved(const std::string&) override {}
    bool restartToUpdate(const std::string& version) override {
      log.push_back("ask " + version);
      return update;
    }
  };

  // The hooks capture the fixture, so the returned prompts must not outlive the test. Without a
  // window the announce hook stays empty, and updateReady has to cope with that.
  UpdatePrompts make(bool installWhenReady = false, bool withWindow = true) {
    UpdatePromptHooks hooks;
    if (withWindow) hooks.announce = [this](const std::string& v) { log.push_back("page " + v); };
    hooks.rebuildStatusMenu = [this] { log.push_back("menu"); };
    hooks.readyVersion = [this] { return ready; };
    hooks.check = [this](bool quiet) { log.push_back(quiet ? "check quiet" : "check loud"); };
    hooks.install = [this] { log.push_back("install"); };
    hooks.installWhenReady = installWhenReady;
    return UpdatePrompts(answers, std::move(hooks));
  }
  using Log = std::vector<std::string>;

  Log log;
  Answers answers{log};
  std::optional<std::string> ready;
};

TEST_F(UpdatePromptsTest, ABackgroundUpdateIsAnnouncedWithoutAQuestion) {
  auto prompts = make();
  prompts.updateReady("2.3.0");
  prompts.updateReady("2.3.0");  // a later check finds it still staged
  EXPECT_EQ(log, (Log{"page 2.3.0", "menu", "page 2.3.0", "menu"}));
  log.clear();
  make(false, /*withWindow=*/false).updateReady("2.3.0");
  EXPECT_EQ(log, (Log{"menu"}));
}

TEST_F(UpdatePromptsTest, CheckForUpdatesAsksOnceWhenAnUpdateBecomesReady) {
  auto prompts = make();
  prompts.checkUpdatesMenu();
  EXPECT_EQ(log, (Log{"check loud"}));
  EXPECT_TRUE(prompts.askWhenReady());
  // The check found nothing; a later quiet check stages one: the question still comes, once.
  log.clear();
  // ready is still empty here, so the version in the question comes from the argument.
  prompts.updateReady("2.3.0");
  EXPECT_EQ(log, (Log{"page 2.3.0", "menu", "ask 2.3.0"}));
  log.clear();
  prompts.updateReady("2.3.0");  // "Not now" was the answer: not asked again
  EXPECT_EQ(log, (Log{"page 2.3.0", "menu"}));

  answers.update = true;
  prompts.checkUpdatesMenu();
  // Set only after the menu call. Were it set before, that call would ask at once instead of
  // leaving the question for updateReady.
  ready = "2.3.0";
  log.clear();
  prompts.updateReady("2.3.0");
  EXPECT_EQ(log, (Log{"page 2.3.0", "menu", "ask 2.3.0", "install"}));
}

TEST_F(UpdatePromptsTest, WithAnUpdateReadyTheQuestionComesAtOnceAndNoCheckRuns) {
  ready = "2.3.0";
  auto prompts = make();
  prompts.checkUpdatesMenu();
  EXPECT_EQ(log, (Log{"ask 2.3.0"}));
  // The question was put straight away, so none is left waiting for a later updateReady.
  EXPECT_FALSE(prompts.askWhenReady());
  answers.update = true;
  log.clear();
  prompts.checkUpdatesMenu();
  EXPECT_EQ(log, (Log{"ask 2.3.0", "install"}));
  log.clear();
  prompts.restartToUpdate();  // the menu item is the answer
  EXPECT_EQ(log, (Log{"install"}));
}

TEST(InstallsWithoutAskingTest, OnlyUnderTheTestProfileWithTheVariableSet) {
  struct Case {
    bool testProfile;
    const char* autoUpdate;  // the variable's value; none when unset
    bool installs;
  };
  const Case cases[] = {
      {false, nullptr, false}, {false, "", false}, {false, "1", false},
      {true, nullptr, false},  {true, "", true},   {true, "0", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installsWithoutAsking(c.testProfile, c.autoUpdate), c.installs)
        << "test profile " << c.testProfile << ", variable "
        << (c.autoUpdate ? c.autoUpdate : "unset");
  }
}

TEST_F(UpdatePromptsTest, TestRunsInstallEveryReadyUpdateAfterAnnouncingIt) {
  make(/*installWhenReady=*/true).updateReady("2.3.0");
  EXPECT_EQ(log, (Log{"page 2.3.0", "menu", "install"}));
}

}  // namespace
}  // namespace tolvin
