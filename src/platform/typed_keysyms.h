#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// Text typed as keysyms, for desktops that take keysyms and press whatever key of their own
// keymap makes them (a remote-desktop portal): such a desktop drops a keysym its keymap lacks
// without a word, so what it can type is checked first.

// The keysym that types a character: Return for line breaks, Tab for tabs, else xkbcommon's
// keysym for it (the named keysym where there is one, as keymaps list them, such as EuroSign
// for "€"); none for other control characters, which have no key.
std::optional<std::uint32_t> keysymTyping(char32_t c);

// The keysyms of the characters of UTF-8 text in order, without those that have none (and
// without bytes that are not UTF-8).
std::vector<std::uint32_t> keysymsTyping(std::string_view utf8);

// Those characters with their keysyms, in order.
struct TypedCharacter {
  char32_t character;
  std::uint32_t keysym;
};
std::vector<TypedCharacter> charactersTyping(std::string_view utf8);

// Every keysym some key of an XKB keymap (its text form) types in its first layout, at any
// level; none when the text is not a keymap. The first layout is the one a desktop types
// keysyms from until the person switches to another.
std::optional<std::set<std::uint32_t>> keymapKeysyms(std::string_view keymapText);

// The first character of the text whose keysym is not in `typable`.
std::optional<char32_t> firstUntypable(std::string_view utf8,
                                       const std::set<std::uint32_t>& typable);

// A character as a message names it: "é" (U+00E9).
std::string describeCharacter(char32_t c);
// A keysym as a message names it: its character, else its name ("the F5 key").
std::string describeKeysym(std::uint32_t keysym);

}  // namespace tolvin
