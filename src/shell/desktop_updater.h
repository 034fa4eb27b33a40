#pragma once

#include <memory>
#include <string>

namespace tolvin {

class Updater;

// The desktop application's updater, against `base`, the service the window shows: this
// process's bundle, running `current`, the staging folder, the release signer, the relaunch
// through /bin/sh. Its dialogs are GTK dialogs. Main thread.
std::shared_ptr<Updater> makeDesktopUpdater(const std::string& base, const std::string& current);

}  // namespace tolvin
