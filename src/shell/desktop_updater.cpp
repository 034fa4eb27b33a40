/*
 * Joins the updater to what the desktop application supplies: GTK dialogs, its bundle and signer,
 * and a way to leave once it is relaunched.
 */
#include "shell/desktop_updater.h"

#include <unistd.h>

#include <cstdio>

#include "core/main_queue.h"
#include "core/xdg.h"
#include "shell/agent_setup.h"
#include "shell/update_signer.h"
#include "update/bundle_layout.h"
#include "update/relaunch.h"
#include "update/update_dialogs_gtk.h"
#include "update/updater.h"

namespace tolvin {

std::shared_ptr<Updater> makeDesktopUpdater(const std::string& base, const std::string& current) {
  // Static, so the dialogs outlast this call, as the returned updater does.
  static GtkUpdateDialogs dialogs;
  return std::make_shared<Updater>(
      UpdaterConfig{base, current, runningBundle(), xdgDataHome(), updateSigner(), relaunchBundle,
                    [] {
                      // Nothing of this process needs saving; the
                      // relaunched copy starts afresh.
                      releaseDesktopInput();
                      // _exit flushes no stdio buffers, so pending output is written out first.
                      std::fflush(nullptr);
                      ::_exit(0);
                    }},
      dialogs, MainQueue::main());
}

}  // namespace tolvin
