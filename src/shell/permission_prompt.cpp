/*
 * Decides when the permissions window opens by itself; both routes record the showing in one
 * shared state, so either one starts the same quiet gap.
 */
#include "shell/permission_prompt.h"

namespace tolvin {

PermissionPrompt::PermissionPrompt(PermissionPromptHooks hooks)
    : state_(std::make_shared<State>(State{std::move(hooks), std::nullopt})) {}

void PermissionPrompt::permissionMissing() {
  auto& state = *state_;
  if (state.hooks.isVisible()) return;
  const auto now = state.hooks.now();
  // A failure exactly 600 seconds after the last showing is still silent.
  if (state.last && now - *state.last <= kPermissionPromptGap) return;
  state.last = now;
  state.hooks.show();
}

void PermissionPrompt::windowShown(bool hasToken, bool paused, bool permissionsOK) {
  if (windowShownBefore_) return;
  // Set before the checks, so a first showing that needs no prompt still uses up the launch
  // prompt.
  windowShownBefore_ = true;
  if (!hasToken || paused || permissionsOK) return;
  state_->hooks.after(kLaunchPromptDelay, [weak = std::weak_ptr<State>(state_)] {
    const auto state = weak.lock();
    if (!state) return;
    state->last = state->hooks.now();
    state->hooks.show();
  });
}

}  // namespace tolvin
