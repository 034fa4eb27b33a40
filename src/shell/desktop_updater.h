#pragma once

#include <memory>
#include <string>

namespace tolvin {

class Updater;

// The desktop application's updater, started: against `base`, the service the window shows,
// checking quietly 8 s after launch. Under the test profile with TOLVIN_TEST_AUTOUPDATE
// in the environment, an update is installed as soon as it is ready. Main thread.
std::shared_ptr<Updater> startDesktopUpdater(const std::string& base);

}  // namespace tolvin
