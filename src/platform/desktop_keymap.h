#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace tolvin {

// The keysyms the desktop's own keyboard can type, as the desktop tells them now.
class DesktopKeymap {
 public:
  virtual ~DesktopKeymap() = default;
  // None when the desktop's keymap cannot be read, or when its keyboard brings a key for any
  // keysym (a wlroots session's own keyboard): then no text is refused beforehand.
  virtual std::optional<std::set<std::uint32_t>> typableKeysyms() = 0;
  // The keymap itself in XKB's text form, when the desktop presses keys of it for the keysyms
  // sent; none when it cannot be read, or when no keymap of the desktop's decides.
  virtual std::optional<std::string> keymapText() { return std::nullopt; }
  // Waits, bounded, until the desktop's seat has a keyboard, after a remote session's first
  // keysym made one: windows get keys only once they have it. At once where a session's
  // keyboard needs no waiting for. False only when the seat was seen and still had no keyboard
  // once the bound passed (a key sent then would reach no window); true where it cannot be
  // looked at.
  virtual bool awaitKeyboard() { return true; }
};

}  // namespace tolvin
