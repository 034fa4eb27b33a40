#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

// The 58 key names an agent may press, as X keysyms. Names are lower case; there are no
// entries for punctuation, keys above F5 or the modifier keys themselves.
std::optional<unsigned long> keysymFor(const std::string& name);

// Whether the key of that name in the table types a character (a letter, a digit, space)
// rather than being an editing, moving or function key.
bool typesCharacter(const std::string& name);

// The modifier flags these names stand for (cmd, command, super, meta; ctrl, control; alt,
// option; shift), compared exactly: other names add nothing.
std::uint64_t modifierFlags(const std::vector<std::string>& names);

// The modifier names of a click's text ("shift+cmd"): lower-cased and cut at every "+" (empty
// pieces dropped), the pieces not trimmed.
std::vector<std::string> clickModifiers(const std::string& text);

// A key combination as the agent presses it.
struct KeyCombination {
  std::string key;  // its name in the table ("t", "return")
  unsigned long keysym = 0;
  std::vector<std::string> modifiers;  // the names before it, lower case and trimmed
  std::uint64_t flags = 0;             // what those names stand for
};
// Lower-cased and cut at every "+" (empty pieces dropped), each piece trimmed of spaces and
// tabs: the last piece names the key, the others its modifiers. None when there is no piece or
// the last one is not in the table.
std::optional<KeyCombination> readKeyCombination(const std::string& combination);

}  // namespace tolvin
