#pragma once

#include <filesystem>

#include "platform/subprocess.h"

namespace tolvin {

// How a replaced bundle is started again: "/bin/sh -c" waits a second, so this process has
// ended, then runs the bundle's executable, handed over as the script's $0 so a path with
// spaces stays one word. The shell leads a session of its own and outlives this process; it
// gets this process's environment (the test profile with it) and no secret in its arguments.
SpawnOptions relaunchOptions(const std::filesystem::path& bundle);

// Starts the relaunch; throws an Error when the shell cannot be started.
void relaunchBundle(const std::filesystem::path& bundle);

}  // namespace tolvin
