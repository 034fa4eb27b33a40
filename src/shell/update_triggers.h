#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "agent/banner_controller.h"

namespace tolvin {

// When the application looks for an update, and for a newer version copied over its bundle.
inline constexpr std::chrono::seconds kFirstUpdateCheck{8};
inline constexpr std::chrono::seconds kUpdateCheckPeriod{21600};
inline constexpr std::chrono::seconds kReplacedBundlePeriod{60};

struct UpdateTriggerHooks {
  ScheduleAfter after;                       // runs work once after a delay, on the main thread
  std::function<void()> checkQuietly;        // a quiet update check
  std::function<bool()> relaunchIfReplaced;  // the replaced-bundle check; true when quitting
  std::function<void()> showMain;            // brings the web window forward
};

// The update checks on timers, and the replaced-bundle check on timers and whenever the person
// comes back to the application, before anything else happens. Main thread only.
class UpdateTriggers {
 public:
  explicit UpdateTriggers(UpdateTriggerHooks hooks);

  // The first update check kFirstUpdateCheck from now, then one every kUpdateCheckPeriod, and
  // the replaced-bundle check every kReplacedBundlePeriod, for as long as this object lives.
  void start();
  // A click on the status item: shows the window, unless this process has started quitting for
  // a newer copy of its bundle. True when it was shown.
  bool reopen();
  // The web window gained the focus.
  void becameActive();

 private:
  // Shared with the timers, which do nothing once this object is gone.
  std::shared_ptr<UpdateTriggerHooks> hooks_;
};

}  // namespace tolvin
