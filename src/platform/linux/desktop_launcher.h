#pragma once

#include <string>

namespace tolvin {

// Starts the installed desktop entry a person would call `name` (chooseDesktopEntry), looked up
// afresh in the XDG data folders in their order. False when there is none; throws the GLib
// error when it cannot be started.
bool launchDesktopEntry(const std::string& name);

}  // namespace tolvin
