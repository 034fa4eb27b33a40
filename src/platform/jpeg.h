#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvin {

// JPEG of tightly packed RGB pixels at the given quality (0-100); empty on failure.
std::string encodeJpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality);

}  // namespace tolvin
