/*
 * Links the updater's events to the page, the status menu and the restart question.
 * checkUpdatesMenu sets a flag that the next updateReady uses up, so an update that turns up
 * unrequested is announced without a question.
 */
#include "shell/update_prompts.h"

#include "shell/questions.h"

namespace tolvin {

bool installsWithoutAsking(bool testProfile, const char* autoUpdate) {
  return testProfile && autoUpdate != nullptr;
}

UpdatePrompts::UpdatePrompts(Questions& questions, UpdatePromptHooks hooks)
    : questions_(questions), hooks_(std::move(hooks)) {}

void UpdatePrompts::updateReady(const std::string& version) {
  if (hooks_.announce) hooks_.announce(version);
  hooks_.rebuildStatusMenu();
  if (askWhenReady_) {
    // Cleared first, so the request leads to one question, whatever the answer.
    askWhenReady_ = false;
    askToRestart(version);
  }
  if (hooks_.installWhenReady) hooks_.install();
}

void UpdatePrompts::askToRestart(const std::string& version) {
  if (questions_.restartToUpdate(version)) hooks_.install();
}

void UpdatePrompts::checkUpdatesMenu() {
  if (const auto ready = hooks_.readyVersion()) {
    askToRestart(*ready);
    return;
  }
  // Kept until an update is ready, also when this check finds nothing or fails.
  askWhenReady_ = true;
  // The flag is already set here, in case the check reports an update before it returns.
  hooks_.check(false);
}

void UpdatePrompts::restartToUpdate() {
  hooks_.install();
}

}  // namespace tolvin
