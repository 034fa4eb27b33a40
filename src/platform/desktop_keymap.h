#pragma once

#include <cstdint>
#include <optional>
#include <set>

namespace tolvin {

// The keysyms the desktop's own keyboard can type, as the desktop tells them now.
class DesktopKeymap {
 public:
  virtual ~DesktopKeymap() = default;
  // None when the desktop's keymap cannot be read.
  virtual std::optional<std::set<std::uint32_t>> typableKeysyms() = 0;
};

}  // namespace tolvin
