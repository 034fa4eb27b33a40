#pragma once

#include <chrono>
#include <string>

#include "core/args.h"

namespace tolvin {

class Sleeper;
class Workspace;

namespace open_app {
inline constexpr int kChecks = 20;
inline constexpr std::chrono::milliseconds kCheckInterval{200};
inline constexpr std::chrono::milliseconds kFinalPause{400};
}  // namespace open_app

struct OpenedApp {
  ResultMap result;  // "ok", and "app": the frontmost application's name afterwards
  std::string name;  // the application brought forward or started, as this computer calls it
};

// Brings the application a person calls `text` to the front, launching it when no ordinary
// application of that name runs (and bringing it forward once its window appears), and waits
// (a while, not forever) for it to get there. Throws code 6 for a blank name, code 7 when
// nothing of that name is installed, the platform's error when it cannot be started.
OpenedApp openApp(Workspace& workspace, Sleeper& sleeper, const std::string& text);

}  // namespace tolvin
