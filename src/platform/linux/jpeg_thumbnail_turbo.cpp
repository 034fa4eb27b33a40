// Thumbnails through the TurboJPEG interface, whose decoder scales by eighths while it
// decodes: a 1280-pixel screenshot is read straight at 320 pixels, never at full size.
#include <turbojpeg.h>

#include <memory>
#include <vector>

#include "platform/jpeg.h"

namespace tolvin {

namespace {

struct Destroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, Destroy>;
// The compressed output is allocated by TurboJPEG, so it has to go back through tjFree.
struct Free {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

std::string jpegThumbnail(std::string_view jpeg, int maxWidth, int quality) {
  const Handle decoder(tjInitDecompress());
  if (!decoder || maxWidth <= 0) return "";
  const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(decoder.get(), bytes, static_cast<unsigned long>(jpeg.size()), &width,
                          &height, &subsampling, &colorspace) != 0) {
    return "";
  }
  // Only the header has been read so far. The original bytes are returned as they are, and quality
  // has no effect on them.
  if (width <= maxWidth) return std::string(jpeg);

  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  int scaledWidth = 0, scaledHeight = 0;
  // Keeps the widest scaled size that fits, whatever order the factors come in. With width 1000
  // and maxWidth 320, 3/8 gives 375 and is passed over, while 1/4 gives 250 and is kept. With
  // width 4000 even 1/8 gives 500, so scaledWidth stays 0 and the result is empty.
  for (int i = 0; i < count; ++i) {
    const int w = TJSCALED(width, factors[i]);
    if (w <= maxWidth && w > scaledWidth) {
      scaledWidth = w;
      scaledHeight = TJSCALED(height, factors[i]);
    }
  }
  if (scaledWidth == 0 || scaledHeight == 0) return "";

  std::vector<unsigned char> rgb(std::size_t(scaledWidth) * std::size_t(scaledHeight) * 3);
  if (tjDecompress2(decoder.get(), bytes, static_cast<unsigned long>(jpeg.size()), rgb.data(),
                    scaledWidth, 0, scaledHeight, TJPF_RGB, TJFLAG_FASTDCT) != 0) {
    return "";
  }
  const Handle encoder(tjInitCompress());
  if (!encoder) return "";
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  const int failed = tjCompress2(encoder.get(), rgb.data(), scaledWidth, 0, scaledHeight, TJPF_RGB,
                                 &out, &outSize, TJSAMP_420, quality, TJFLAG_FASTDCT);
  // Taken over before the result is checked, so that a buffer left by a failed compress is freed
  // too.
  const std::unique_ptr<unsigned char, Free> owned(out);
  if (failed != 0) return "";
  return std::string(reinterpret_cast<const char*>(out), outSize);
}

}  // namespace tolvin
