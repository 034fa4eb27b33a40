#include "shell/desktop_style.h"

namespace tolvin {

std::optional<bool> preferDarkStyle(std::uint32_t colorScheme) {
  switch (colorScheme) {
    case 0:  // no preference: the desktop's default, light
    case 2:
      return false;
    case 1:
      return true;
    default:
      return std::nullopt;
  }
}

}  // namespace tolvin
