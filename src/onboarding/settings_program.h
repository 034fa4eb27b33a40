#pragma once

#include "onboarding/permission_rows.h"

namespace tolvin {

// Starts the desktop's settings program for the permission, found on PATH, in a session of its
// own so that it outlives this process. False when there is none or it cannot be started.
bool openSettingsProgram(PermissionKind kind);

}  // namespace tolvin
