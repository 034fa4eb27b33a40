#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvin {

// Text typed as key presses on the desktop's own keymap, as a remote-desktop portal takes them
// (by keycode): each character's key, inside the modifiers of the level
// that carries it (Shift, AltGr, level 5), chosen here rather than by the desktop. What a key
// types also depends on Caps Lock and Num Lock as the person left them, which the portal does
// not tell: a text is planned so that it arrives the same whichever are on, or not typed at
// all.

// A key pressed or let go, by its XKB keycode (evdev's plus 8).
struct KeyPress {
  std::uint32_t keycode;
  bool down;
  bool operator==(const KeyPress&) const = default;
};

// How a text is typed.
struct KeyText {
  // Pressed before the first character and after the last: Caps Lock held down while the text
  // is typed, which turns its lock on whatever it was, and pressed once more after, which
  // leaves it as it was. Empty where the locks change none of the text's characters.
  std::vector<KeyPress> before, after;
  // Each character's presses in order: its level's modifiers, its key down and up, the
  // modifiers let go.
  std::vector<std::vector<KeyPress>> characters;
};

// A character the plan cannot type.
struct UntypedCharacter {
  enum class Why {
    kNoKey,      // no key of the layout carries it
    kLockState,  // what its key types depends on Caps Lock or Num Lock, and holding Caps Lock
                 // does not make it the same
    kCapsLock,   // so, and Caps Lock alone is why: its key types another character while the
                 // lock is on, left on or held (French "é", German "ß": their capitals)
    kLayout,     // no key types it alike in every layout of the keymap (and every lock state)
  };
  char32_t character;
  Why why;
};

// The plan for `utf8` on an XKB keymap (its text form), else the first character it cannot
// type; none when the text is not a keymap. The portal does not tell which of the keymap's
// layouts is in use: each character is typed by a key that types it alike in all of them.
std::optional<std::variant<KeyText, UntypedCharacter>> planKeyText(std::string_view keymap,
                                                                   std::string_view utf8);

// The key of a key event, pressed and let go apart, inside its level's modifiers.
struct LayoutKey {
  std::vector<KeyPress> down, up;
};
// A key event the plan cannot press as named.
struct UnpressedKey {
  enum class Why {
    kNoKey,       // no key of any layout carries the symbol
    kLockState,   // what its key types depends on Caps Lock or Num Lock
    kLayout,      // no key types it alike in every layout of the keymap (and every lock state)
    kKeyDiffers,  // a shortcut's symbol: the layouts that have it have it on different keys
  };
  Why why;
};
// The key for `keysym`, else why there is none; none when the text is not a keymap.
// For a shortcut (the "c" of "ctrl+c"): the key that carries the symbol in the first of the
// keymap's layouts that has it, so long as every layout that has the symbol at all has it on
// that key: the portal does not tell which layout is in use, and windows match a shortcut by
// the key that carries its symbol in the layout in use, else in any layout (with Russian
// switched on beside US, "ctrl+c" is Ctrl and the US layout's "c" key; with French beside US,
// US's "z" key is French's "w", and "ctrl+z" is refused). Otherwise a key that types it alike in
// every layout and lock state (Return, Tab, digits, the modifiers), or, as a text of that
// symbol is typed, inside Caps Lock held down (a letter: "a" whatever the lock), the lock given
// back as it was when the key is let go.
std::optional<std::variant<LayoutKey, UnpressedKey>> planKey(std::string_view keymap,
                                                             std::uint32_t keysym, bool shortcut);

}  // namespace tolvin
