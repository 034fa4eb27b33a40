#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

// A small copy of a JPEG at most `maxWidth` pixels wide, made by the decoder's own scaling (the
// largest of its eighths that fits) and encoded again at the given quality; a picture already
// narrow enough is returned as it is. Empty when the bytes are not a JPEG it can read.
std::string jpegThumbnail(std::string_view jpeg, int maxWidth, int quality);

}  // namespace tolvin
