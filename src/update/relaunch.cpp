/*
 * Starts a bundle again through a detached shell, from spawn options built in a separate step.
 */
#include "update/relaunch.h"

#include "update/bundle_layout.h"

namespace tolvin {

SpawnOptions relaunchOptions(const std::filesystem::path& bundle) {
  SpawnOptions options;
  options.executable = "/bin/sh";
  // exec replaces the shell, so none lingers as the program's parent.
  options.args = {"-c", "sleep 1; exec \"$0\"", (bundle / kBundleExecutable).string()};
  options.newSession = true;
  options.workingDirectory = "/";
  return options;
}

void relaunchBundle(const std::filesystem::path& bundle) {
  Subprocess::spawn(relaunchOptions(bundle));
}

}  // namespace tolvin
