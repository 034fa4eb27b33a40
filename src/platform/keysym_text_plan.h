#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvin {

// Text typed as keysyms through a desktop that presses a key of its own keymap for each one, as
// GNOME's portal does: mutter presses the first key that carries the keysym (in the layout in
// use, here its first), with Shift for the key's second level and AltGr for its third, and no
// modifier for the others. What that key types also depends on Caps Lock and Num Lock as the
// person left them, which the portal does not tell: a text is planned so that it arrives the
// same whichever are on, or not typed at all.

// How a text is typed.
struct KeysymText {
  // Caps Lock is held down while the text is typed, which turns its lock on whatever it was,
  // and then pressed once more: two presses leave the lock as it was.
  bool holdCapsLock = false;
  // What to send, one keysym for each character in order: under Caps Lock, a letter's other
  // case where that is what types the letter.
  std::vector<std::uint32_t> keysyms;
};

// A character the plan cannot type.
struct UntypedCharacter {
  enum class Why {
    kNoKey,      // no key of the layout carries it
    kOtherKey,   // the key the desktop would press types another character
    kLockState,  // what it types depends on Caps Lock or Num Lock, and holding Caps Lock
                 // does not make it the same
  };
  char32_t character;
  Why why;
};

// The plan for `utf8` on an XKB keymap (its text form), else the first character it cannot
// type; none when the text is not a keymap.
std::optional<std::variant<KeysymText, UntypedCharacter>> planKeysymText(std::string_view keymap,
                                                                         std::string_view utf8);

}  // namespace tolvin
