#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tolvin {

class Questions;

// What the update prompts reach: the page, the status menu and the updater.
struct UpdatePromptHooks {
  // Tells the page that `version` is ready; empty while there is no web window.
  std::function<void(const std::string& version)> announce;
  std::function<void()> rebuildStatusMenu;
  // The staged update's version, or none.
  std::function<std::optional<std::string>()> readyVersion;
  std::function<void(bool quiet)> check;
  std::function<void()> install;
  // Install every ready update at once, without asking (test runs only).
  bool installWhenReady = false;
};

// Whether every ready update is installed at once, without asking: only in a test run, under
// the test profile with TOLVIN_TEST_AUTOUPDATE set (`autoUpdate`, to any value, empty included).
bool installsWithoutAsking(bool testProfile, const char* autoUpdate);

// The application's side of updating: a ready update is announced to the page and the menu,
// and the person is asked to restart only after asking for a check. Main thread.
class UpdatePrompts {
 public:
  UpdatePrompts(Questions& questions, UpdatePromptHooks hooks);

  // The updater's onReady: a newly staged update, or one still staged at a later check.
  void updateReady(const std::string& version);
  void askToRestart(const std::string& version);
  // "Check for Updates…"
  void checkUpdatesMenu();
  // The status menu's "Restart to update to …": choosing it is the answer.
  void restartToUpdate();

  bool askWhenReady() const { return askWhenReady_; }

 private:
  Questions& questions_;
  UpdatePromptHooks hooks_;
  bool askWhenReady_ = false;
};

}  // namespace tolvin
