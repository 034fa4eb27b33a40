#include "shell/replaced_bundle.h"

#include <exception>

#include "shell/single_instance.h"
#include "update/bundle_layout.h"
#include "update/info_plist.h"
#include "update/relaunch.h"
#include "update/version.h"

namespace tolvin {

ReplacedBundleHooks replacedBundleHooks(std::function<std::string()> agentState,
                                        std::function<void()> terminate) {
  auto bundle = runningBundle();
  auto version = bundleVersion(bundle);
  return {.bundle = std::move(bundle),
          .runningVersion = std::move(version),
          .agentState = std::move(agentState),
          .otherCopiesRunning = [] { return !sameAppCopies().empty(); },
          .relaunch = relaunchBundle,
          .terminate = std::move(terminate)};
}

ReplacedBundleCheck::ReplacedBundleCheck(ReplacedBundleHooks hooks) : hooks_(std::move(hooks)) {}

bool ReplacedBundleCheck::relaunchIfReplaced() {
  if (quitting_) return true;
  if (!hooks_.bundle) return false;
  const auto onDisk = infoPlistString(*hooks_.bundle / kBundleInfoPlist, kShortVersionKey);
  if (!onDisk || !isNewerVersion(*onDisk, hooks_.runningVersion)) return false;
  // An action in progress finishes first; a later check tries again.
  if (hooks_.agentState() == "Working") return false;
  quitting_ = true;
  // The instance already running stays the one; it notices the new version on its own.
  if (!hooks_.otherCopiesRunning()) {
    try {
      hooks_.relaunch(*hooks_.bundle);
    } catch (const std::exception&) {
      // The new version is in place; it starts the next time the person opens it.
    }
  }
  hooks_.terminate();
  return true;
}

}  // namespace tolvin
