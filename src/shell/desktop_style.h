#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvin {

// Where the settings portal keeps the desktop's light/dark preference.
inline constexpr std::string_view kAppearanceNamespace = "org.freedesktop.appearance";
inline constexpr std::string_view kColorSchemeKey = "color-scheme";

// Whether GTK should prefer its dark style for the portal's "color-scheme" value (0 no
// preference, 1 prefer dark, 2 prefer light); nothing for a value not known here, which leaves
// the style as it is.
std::optional<bool> preferDarkStyle(std::uint32_t colorScheme);

}  // namespace tolvin
