#pragma once

#include <compare>
#include <string_view>

namespace tolvin {

// Compares two version texts the way people read them: runs of decimal digits by their numeric
// value (1.10 after 1.9, leading zeros and any length allowed), every other character by its
// code, and a text that the other one starts with comes first (1.2 before 1.2.0).
std::strong_ordering compareVersions(std::string_view a, std::string_view b);

// Whether `offered` is strictly later than `current`.
inline bool isNewerVersion(std::string_view offered, std::string_view current) {
  return compareVersions(offered, current) == std::strong_ordering::greater;
}

}  // namespace tolvin
