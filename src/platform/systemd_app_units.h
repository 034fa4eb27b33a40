#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// What the name of a unit a desktop started an application in tells: who started it (empty
// when the name does not say) and the application's desktop entry id, without ".desktop".
struct AppUnit {
  std::string launcher;
  std::string desktopId;
};

// Reads the names desktops give the units they start applications in:
// "app[-<launcher>]-<id>-<random>.scope" and "app[-<launcher>]-<id>[@<random>].service", the
// launcher and the id escaped as unit names are ("-" is "\x2d"). None for any other unit.
std::optional<AppUnit> appUnitOf(std::string_view unitName);

// A unit as the service manager lists it.
struct UnitState {
  std::string name;
  std::string activeState;  // "active", "activating", "inactive", "failed"...
};

// The desktop entry ids of the applications running in these units, each once, in the units'
// order: a unit that has stopped (or failed and is kept for its log) runs nothing.
std::vector<std::string> runningDesktopIds(const std::vector<UnitState>& units);

}  // namespace tolvin
