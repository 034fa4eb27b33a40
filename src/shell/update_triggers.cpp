/*
 * Runs the update check and the replaced-bundle check from chained one-shot timers, which hold the
 * hooks weakly and end with them. reopen and becameActive run the replaced-bundle check directly,
 * without waiting for its timer.
 */
#include "shell/update_triggers.h"

namespace tolvin {
namespace {

using Work = std::function<void(UpdateTriggerHooks&)>;

// Runs `work` after `period`, and again every `period` after each run, while `hooks` lives.
void every(const std::weak_ptr<UpdateTriggerHooks>& hooks, std::chrono::seconds period, Work work) {
  const auto alive = hooks.lock();
  if (!alive) return;
  alive->after(period, [hooks, period, work = std::move(work)] {
    const auto alive = hooks.lock();
    if (!alive) return;
    work(*alive);
    // Armed only after the work returns, so a run of 2 seconds with a period of 60 puts the starts
    // about 62 seconds apart.
    every(hooks, period, work);
  });
}

}  // namespace

UpdateTriggers::UpdateTriggers(UpdateTriggerHooks hooks)
    : hooks_(std::make_shared<UpdateTriggerHooks>(std::move(hooks))) {}

void UpdateTriggers::start() {
  hooks_->after(kFirstUpdateCheck, [hooks = std::weak_ptr(hooks_)] {
    if (const auto alive = hooks.lock()) alive->checkQuietly();
  });
  // Counted from start as well, not from the first check: about 8 seconds, then 21600.
  every(hooks_, kUpdateCheckPeriod, [](UpdateTriggerHooks& h) { h.checkQuietly(); });
  every(hooks_, kReplacedBundlePeriod, [](UpdateTriggerHooks& h) { h.relaunchIfReplaced(); });
}

bool UpdateTriggers::reopen() {
  if (hooks_->relaunchIfReplaced()) return false;
  hooks_->showMain();
  return true;
}

void UpdateTriggers::becameActive() {
  hooks_->relaunchIfReplaced();
}

}  // namespace tolvin
