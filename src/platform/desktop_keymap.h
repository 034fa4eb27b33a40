#pragma once

#include <cstdint>
#include <optional>
#include <set>

namespace tolvin {

// The keysyms the desktop's own keyboard can type, as the desktop tells them now.
class DesktopKeymap {
 public:
  virtual ~DesktopKeymap() = default;
  // None when the desktop's keymap cannot be read, or when its keyboard brings a key for any
  // keysym (a wlroots session's own keyboard): then no text is refused beforehand.
  virtual std::optional<std::set<std::uint32_t>> typableKeysyms() = 0;
};

}  // namespace tolvin
