#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvin::testing {

// The RGB pixels of a Base64 JPEG picture, with its size; empty when it does not decode.
std::vector<std::uint8_t> decodePicture(const std::string& base64, int& width, int& height);

}  // namespace tolvin::testing
