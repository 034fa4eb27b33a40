#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "agent/capture.h"
#include "platform/display.h"

namespace tolvin {

// The ways this processor can run the area-averaging downscale. Every way gives the same
// picture as the plain code, which stays as the reference and for other processors.
enum class DownscalePath { Scalar, Sse2, Avx2 };

// The paths this processor supports, plain code first and the fastest last.
std::vector<DownscalePath> supportedDownscalePaths();
const char* downscalePathName(DownscalePath path);

// Area-averaging downscale of a BGRX crop to tightly packed RGB of the given size, produced a
// band of rows at a time so that no picture-sized buffer is needed. The source must outlive it.
class Downscaler {
 public:
  Downscaler(const Pixels& source, const PixelRect& crop, OutputSize size,
             DownscalePath path = supportedDownscalePaths().back());

  // The next rows (at most `maxRows`), written to `out` at `stride` bytes per row; how many.
  int next(std::uint8_t* out, std::size_t stride, int maxRows);

 private:
  struct Span {
    int first;
    std::vector<std::uint32_t> weights;
  };
  const std::uint16_t* averagedRow(int r);

  const Pixels& source_;
  PixelRect crop_;
  OutputSize size_;
  DownscalePath path_;
  int y_ = 0;
  std::vector<Span> down_;
  // The horizontal weights: `taps` per output pixel, zero-padded so every span has the same
  // length, starting at `firsts`; and the same repeated once per channel for the vector code.
  std::size_t taps_ = 1;
  std::size_t tapsPadded_ = 4;
  std::vector<std::uint32_t> firsts_;
  std::vector<std::uint16_t> weights_;
  std::vector<std::uint16_t> channelWeights_;
  int vectorWidth_ = 0;  // output pixels whose padded span stays inside the row
  // Source rows averaged across, 256 times each channel, in a small ring: consecutive output
  // rows share at most a row or two.
  std::size_t ringStride_ = 0;
  std::vector<std::uint16_t> ring_;
  std::vector<int> ringRow_;
};

}  // namespace tolvin
