/*
 * Turns a permission into a command looked up on PATH and launches it, reporting a failed start as
 * false.
 */
#include "onboarding/settings_program.h"

#include <cstdlib>

#include "coder/shell_runner.h"
#include "core/error.h"
#include "platform/subprocess.h"

namespace tolvin {

bool openSettingsProgram(PermissionKind kind) {
  const char* path = std::getenv("PATH");
  const std::string searchPath = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  const auto command =
      settingsCommand(kind, [&](const std::string& name) { return which(name, searchPath); });
  if (!command) return false;
  SpawnOptions options;
  options.executable = command->front();
  // Needs a non-empty command: its first word is the program, the rest its arguments.
  options.args.assign(command->begin() + 1, command->end());
  options.newSession = true;
  try {
    Subprocess::spawn(std::move(options));
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace tolvin
