#include <turbojpeg.h>

#include <memory>

#include "platform/jpeg.h"

namespace tolvin {

std::string encodeJpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality) {
  // One compressor per thread: creating one costs more than a small encode.
  struct Destroy {
    void operator()(void* h) const { tjDestroy(h); }
  };
  thread_local std::unique_ptr<void, Destroy> compressor(tjInitCompress());
  if (!compressor) return {};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(compressor.get(), rgb.data(), width, 0, height, TJPF_RGB, &out, &size,
                             TJSAMP_420, quality, TJFLAG_FASTDCT);
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, tjFree);
  if (rc != 0) return {};
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace tolvin
