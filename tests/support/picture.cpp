/*
 * Turns Base64 text into bytes, then has TurboJPEG read the size from the header and unpack the
 * pixels, three bytes each with no padding between rows. Width and height may be set even when the
 * pixels come back empty.
 */
#include "support/picture.h"

#include <turbojpeg.h>

namespace tolvin::testing {

std::vector<std::uint8_t> decodePicture(const std::string& base64, int& width, int& height) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : base64) {
    if (c == '=') break;
    buffer = (buffer << 6) | unsigned(alphabet.find(c));
    // Two characters give 12 bits: the top 8 become a byte and 4 stay for the next.
    if ((bits += 6) >= 8) bytes += char((buffer >> (bits -= 8)) & 0xFF);
  }
  tjhandle d = tjInitDecompress();
  int sub = 0, space = 0;
  std::vector<std::uint8_t> rgb;
  const auto* jpeg = reinterpret_cast<const unsigned char*>(bytes.data());
  if (tjDecompressHeader3(d, jpeg, bytes.size(), &width, &height, &sub, &space) == 0) {
    rgb.resize(std::size_t(width) * height * 3);
    if (tjDecompress2(d, jpeg, bytes.size(), rgb.data(), width, 0, height, TJPF_RGB, 0) != 0) {
      rgb.clear();
    }
  }
  tjDestroy(d);
  return rgb;
}

}  // namespace tolvin::testing
