#pragma once

#include <gio/gio.h>

#include <chrono>

namespace tolvin {

// Questions to the session bus itself about a name, each answered within `limit` (false when
// it is not).

// A program holds the name now.
bool nameHasOwner(GDBusConnection* bus, const char* name, std::chrono::milliseconds limit);
// The bus starts a program for the name at the first call (a D-Bus service file names it).
bool nameActivatable(GDBusConnection* bus, const char* name, std::chrono::milliseconds limit);

}  // namespace tolvin
