#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tolvin {

// What the replaced-bundle check needs from the application.
struct ReplacedBundleHooks {
  std::optional<std::filesystem::path> bundle;  // the bundle this process runs from, if any
  std::string runningVersion;                   // the version this process runs
  std::function<std::string()> agentState;      // the device agent's state text
  std::function<bool()> otherCopiesRunning;     // another instance of this bundle runs
  // Starts the bundle again once this process has ended; may throw when it cannot.
  std::function<void(const std::filesystem::path& bundle)> relaunch;
  std::function<void()> terminate;  // asks the application to quit
};

// This process's hooks: the bundle it runs from and that bundle's version when it started, the
// other instances from /proc, and the relaunch through /bin/sh.
ReplacedBundleHooks replacedBundleHooks(std::function<std::string()> agentState,
                                        std::function<void()> terminate);

// Notices a newer version copied over the running bundle and restarts into it. Main thread.
class ReplacedBundleCheck {
 public:
  explicit ReplacedBundleCheck(ReplacedBundleHooks hooks);

  // Reads the version in the bundle's Contents/Info.plist; when it is newer than the running
  // one and the agent is not "Working", quits this process, relaunching the bundle unless
  // another instance of it already runs. True when it has started quitting (then and on every
  // later call, so a second trigger before the process ends starts nothing more).
  bool relaunchIfReplaced();

 private:
  ReplacedBundleHooks hooks_;
  bool quitting_ = false;
};

}  // namespace tolvin
