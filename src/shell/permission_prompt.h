#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "agent/banner_controller.h"

namespace tolvin {

// Fewest seconds between two automatic showings of the permissions window on a failed action.
inline constexpr std::chrono::seconds kPermissionPromptGap{600};
// How long after the web window first shows the launch prompt comes.
inline constexpr std::chrono::milliseconds kLaunchPromptDelay{2000};

struct PermissionPromptHooks {
  std::function<bool()> isVisible;  // the permissions window is on screen
  std::function<void()> show;       // shows the permissions window
  // A clock that only moves forward, so a changed wall clock neither silences nor repeats the
  // prompt.
  std::function<std::chrono::steady_clock::time_point()> now;
  ScheduleAfter after;  // runs work once after a delay, on the main thread
};

// When the permissions window shows itself: on an action that lacked a permission (at most
// once per `kPermissionPromptGap`, never over itself), and once shortly after launch when a
// paired, running agent lacks one. Main thread only.
class PermissionPrompt {
 public:
  explicit PermissionPrompt(PermissionPromptHooks hooks);

  // An action failed for lack of a permission. The agent reports that from its own thread:
  // hand it to the main thread first.
  void permissionMissing();

  // The web window has shown; the first call schedules the launch prompt when the agent has
  // a token, is not paused and lacks a permission. That prompt does not wait for the gap.
  void windowShown(bool hasToken, bool paused, bool permissionsOK);

  // When the window was last shown automatically; none is the distant past.
  std::optional<std::chrono::steady_clock::time_point> lastPrompt() const { return state_->last; }

 private:
  struct State {
    PermissionPromptHooks hooks;
    std::optional<std::chrono::steady_clock::time_point> last;
  };
  // Shared with the delayed launch prompt, which does nothing once this object is gone.
  std::shared_ptr<State> state_;
  bool windowShownBefore_ = false;
};

}  // namespace tolvin
