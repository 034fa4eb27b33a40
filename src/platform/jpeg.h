#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolvin {

// How a picture's pixels are laid out: three bytes red, green, blue; or four bytes blue,
// green, red and one unused (the X server's 24-bit layout).
enum class JpegPixels { Rgb, Bgrx };

// A band of the picture's next rows, top to bottom; `count` 0 ends the picture early.
struct JpegRows {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;  // bytes from one row to the next
  int count = 0;
};

// JPEG at the given quality (0-100) of a picture handed over band by band, so the encoder
// reads rows where they are made instead of from a copy of the whole picture. Empty on
// failure.
std::string encodeJpeg(int width, int height, JpegPixels pixels, int quality,
                       const std::function<JpegRows()>& nextRows);

// JPEG of tightly packed RGB pixels at the given quality (0-100); empty on failure.
std::string encodeJpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality);

}  // namespace tolvin
