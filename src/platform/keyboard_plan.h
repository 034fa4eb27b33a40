#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tolvin {

// How typed characters become key presses: the keyboard's own keys where its map has the
// character, spare keycodes lent to the others. Pure logic over the core keyboard map.

using Keysym = unsigned long;

// The core keyboard map: `perCode` symbols for each keycode from `low` (group 1 levels 1 and 2
// first, as the server lists them).
struct KeyboardMap {
  int low = 0;
  int perCode = 0;
  std::vector<Keysym> syms;

  int high() const { return perCode > 0 ? low + int(syms.size()) / perCode - 1 : low - 1; }
  const Keysym* row(int code) const { return syms.data() + std::size_t(code - low) * perCode; }
  // A keycode without any symbol.
  bool isSpare(int code) const;
  std::vector<int> spareKeycodes() const;
};

// A key of the keyboard's own map that types a symbol at level 1, or at level 2 with Shift.
struct KeyStroke {
  int keycode;
  bool shift;
  bool operator==(const KeyStroke&) const = default;
};
// Every symbol the map types at levels 1 and 2 of the first group, with its key (the lowest
// keycode, level 1 before level 2).
std::map<Keysym, KeyStroke> keyStrokes(const KeyboardMap& map);

// The next characters to lend keycodes to: the distinct symbols of `upcoming`, in order of
// first use, at most `capacity` of them.
std::vector<Keysym> nextLoan(const std::vector<Keysym>& upcoming, std::size_t from,
                             std::size_t capacity);

// The `count` spare keycodes, consecutive in `spare` (ascending), whose run spans the fewest
// keycodes: the fewest of the keyboard's own keys are written back unchanged in between.
std::vector<int> loanKeycodes(const std::vector<int>& spare, std::size_t count);

// What one change of the keyboard's map over [first, last] binds: each spare keycode there to
// its lent symbol, or to none (0). Only spare keycodes: the keyboard's own keys are never
// written, not even unchanged, as a round trip through the core map loses their groups and
// levels.
std::vector<std::pair<int, Keysym>> spareBindings(int first, int last,
                                                  const std::map<int, Keysym>& lent,
                                                  const std::vector<int>& spare);

// The key a key combination presses for `keysym` while layout group `group` (0 for the first
// layout) is active: the one with it at level 1 of that group; for a Latin letter while that
// group has no Latin letters (Russian, Greek), the one with it at level 1 of the first group
// that has it, as toolkits match shortcuts across groups. The core map tells groups 1 and 2;
// none for a group after them, or when no key has the symbol there (a keycode is lent then).
std::optional<int> shortcutKey(const KeyboardMap& map, Keysym keysym, int group);

}  // namespace tolvin
