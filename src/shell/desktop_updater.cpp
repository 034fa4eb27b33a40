#include "shell/desktop_updater.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "core/main_queue.h"
#include "core/test_profile.h"
#include "shell/update_signer.h"
#include "update/bundle_layout.h"
#include "update/info_plist.h"
#include "update/relaunch.h"
#include "update/staging.h"
#include "update/update_dialogs_gtk.h"
#include "update/updater.h"

namespace tolvin {
namespace {

constexpr std::chrono::seconds kFirstCheck{8};

}  // namespace

std::shared_ptr<Updater> startDesktopUpdater(const std::string& base) {
  static GtkUpdateDialogs dialogs;
  const auto bundle = runningBundle();
  auto updater =
      std::make_shared<Updater>(UpdaterConfig{base, bundleVersion(bundle), bundle, updatesFolder(),
                                              updateSigner(), relaunchBundle,
                                              [] {
                                                // Nothing of this process needs saving; the
                                                // relaunched copy starts afresh.
                                                std::fflush(nullptr);
                                                ::_exit(0);
                                              }},
                                dialogs, MainQueue::main());
  // Only a test run may install without asking.
  if (testProfile() && std::getenv("TOLVIN_TEST_AUTOUPDATE") != nullptr) {
    updater->setOnReady([weak = std::weak_ptr<Updater>(updater)](const std::string&) {
      if (const auto u = weak.lock()) u->install();
    });
  }
  MainQueue::main().after(kFirstCheck, [weak = std::weak_ptr<Updater>(updater)] {
    if (const auto u = weak.lock()) u->check(true);
  });
  return updater;
}

}  // namespace tolvin
