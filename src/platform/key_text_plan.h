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

// The key of a key event, pressed and let go apart, inside its level's modifiers. For a
// shortcut (the "c" of "ctrl+c"): the key that carries `keysym` in the first of the keymap's
// layouts that has it, as desktop shortcuts take a key whichever layout is in use (with Russian
// switched on, "ctrl+c" is Ctrl and the US layout's "c" key). Otherwise a key that types it
// alike in every layout and lock state (Return, Tab, digits, the modifiers), or, as a text of
// that symbol is typed, inside Caps Lock held down (a letter: "a" whatever the lock), the lock
// given back as it was when the key is let go. None where there is no such key, or the text is
// not a keymap.
struct LayoutKey {
  std::vector<KeyPress> down, up;
};
std::optional<LayoutKey> planKey(std::string_view keymap, std::uint32_t keysym, bool shortcut);

}  // namespace tolvin
