#include "agent/capture.h"

#include <algorithm>
#include <cmath>

namespace tolvin {

namespace {

// One source row averaged across into `dst` (RGB, 256 times each channel). Taps is the
// fixed number of weights per output pixel, or 0 to take `runtimeTaps`.
template <std::size_t Taps>
void averageRow(const std::uint8_t* src, const std::vector<std::uint32_t>& firsts,
                const std::vector<std::uint16_t>& weights, std::uint16_t* dst,
                std::size_t runtimeTaps = Taps) {
  const std::size_t taps = Taps != 0 ? Taps : runtimeTaps;
  const std::size_t width = firsts.size();
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t* px = src + firsts[x] * 4;
    const std::uint16_t* w = weights.data() + x * taps;
    std::uint32_t b = 0, g = 0, red = 0;
    for (std::size_t k = 0; k < taps; ++k) {
      b += px[k * 4] * w[k];
      g += px[k * 4 + 1] * w[k];
      red += px[k * 4 + 2] * w[k];
    }
    dst[x * 3] = std::uint16_t(red);
    dst[x * 3 + 1] = std::uint16_t(g);
    dst[x * 3 + 2] = std::uint16_t(b);
  }
}

}  // namespace

std::optional<PixelRect> cropRect(const std::vector<double>& region, double scale,
                                  double pixelsPerPoint, int bitmapWidth, int bitmapHeight) {
  if (region.size() != 4) return std::nullopt;
  const double f = scale * pixelsPerPoint;
  double x1 = region[0] * f, y1 = region[1] * f, x2 = region[2] * f, y2 = region[3] * f;
  for (const double v : {x1, y1, x2, y2}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  // A reversed region means the same rectangle; fractions grow outward to whole pixels.
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  const double left = std::max(std::floor(x1), 0.0);
  const double top = std::max(std::floor(y1), 0.0);
  const double right = std::min(std::ceil(x2), double(bitmapWidth));
  const double bottom = std::min(std::ceil(y2), double(bitmapHeight));
  if (right <= left || bottom <= top) return std::nullopt;
  return PixelRect{int(left), int(top), int(right - left), int(bottom - top)};
}

OutputSize outputSize(int width, int height) {
  const int w = std::min(width, 1280);
  const int h = int(std::int64_t(height) * w / width);
  return {w, std::max(h, 1)};
}

std::vector<std::uint8_t> downscaleToRgb(const Pixels& source, const PixelRect& crop,
                                         OutputSize size) {
  std::vector<std::uint8_t> out(std::size_t(size.width) * size.height * 3);
  // Each output pixel averages the source area it covers, weighting partly covered pixels.
  const double sx = double(crop.width) / size.width;
  const double sy = double(crop.height) / size.height;
  if (sx == 1.0 && sy == 1.0) {
    for (int y = 0; y < size.height; ++y) {
      const std::uint8_t* row = source.bytes() + (crop.y + y) * source.stride + crop.x * 4;
      std::uint8_t* o = out.data() + std::size_t(y) * size.width * 3;
      for (int x = 0; x < size.width; ++x, row += 4, o += 3) {
        o[0] = row[2];
        o[1] = row[1];
        o[2] = row[0];
      }
    }
    return out;
  }
  // Separable area averaging in fixed point: each output pixel's weights (the share of each
  // source pixel it covers) sum to 256 along each axis.
  struct Span {
    int first;
    std::vector<std::uint32_t> weights;
  };
  const auto spans = [](int outLength, int inLength) {
    const double step = double(inLength) / outLength;
    std::vector<Span> out(outLength);
    for (int o = 0; o < outLength; ++o) {
      const double a = o * step, b = (o + 1) * step;
      Span& s = out[o];
      s.first = int(a);
      const int last = std::min(int(std::ceil(b)) - 1, inLength - 1);
      int given = 0;
      for (int i = s.first; i <= last; ++i) {
        const double share = (std::min(b, double(i + 1)) - std::max(a, double(i))) / step;
        s.weights.push_back(std::uint32_t(std::lround(share * 256)));
        given += int(s.weights.back());
      }
      s.weights.back() += std::uint32_t(256 - given);  // rounding leftovers to the last one
    }
    return out;
  };
  const std::vector<Span> across = spans(size.width, crop.width);
  const std::vector<Span> down = spans(size.height, crop.height);

  // Source rows averaged across on demand into a small ring (consecutive output rows share
  // at most a row or two), values 256 times a channel: no buffer the size of the screen.
  const std::size_t rowValues = std::size_t(size.width) * 3;
  std::size_t ringSize = 1;
  for (const Span& s : down) ringSize = std::max(ringSize, s.weights.size() + 1);
  std::vector<std::uint16_t> ring(ringSize * rowValues);
  std::vector<int> ringRow(ringSize, -1);
  // The horizontal spans flattened: at most `taps` weights each, zero-padded, so the inner
  // loop has a fixed length.
  std::size_t taps = 1;
  for (const Span& s : across) taps = std::max(taps, s.weights.size());
  std::vector<std::uint32_t> firsts(size.width);
  std::vector<std::uint16_t> weights(std::size_t(size.width) * taps, 0);
  for (int x = 0; x < size.width; ++x) {
    const Span& s = across[x];
    // A span never leaves the row, so starting a little earlier keeps all taps inside it.
    firsts[x] = std::uint32_t(std::min(s.first, crop.width - int(taps)));
    const std::size_t shift = std::size_t(s.first) - firsts[x];
    for (std::size_t k = 0; k < s.weights.size(); ++k) {
      weights[x * taps + shift + k] = std::uint16_t(s.weights[k]);
    }
  }
  const auto averagedRow = [&](int r) -> const std::uint16_t* {
    const std::size_t slot = std::size_t(r) % ringSize;
    std::uint16_t* dst = ring.data() + slot * rowValues;
    if (ringRow[slot] == r) return dst;
    ringRow[slot] = r;
    const std::uint8_t* src = source.bytes() + (crop.y + r) * source.stride + crop.x * 4;
    // Common tap counts get a loop of known length, which the compiler unrolls.
    switch (taps) {
      case 2:
        averageRow<2>(src, firsts, weights, dst);
        break;
      case 3:
        averageRow<3>(src, firsts, weights, dst);
        break;
      case 4:
        averageRow<4>(src, firsts, weights, dst);
        break;
      default:
        averageRow<0>(src, firsts, weights, dst, taps);
        break;
    }
    return dst;
  };
  std::vector<std::uint32_t> acc(rowValues);
  for (int y = 0; y < size.height; ++y) {
    const Span& s = down[y];
    std::fill(acc.begin(), acc.end(), 0u);
    for (std::size_t k = 0; k < s.weights.size(); ++k) {
      const std::uint16_t* row = averagedRow(s.first + int(k));
      const std::uint32_t w = s.weights[k];
      for (std::size_t i = 0; i < rowValues; ++i) acc[i] += row[i] * w;
    }
    std::uint8_t* o = out.data() + std::size_t(y) * rowValues;
    for (std::size_t i = 0; i < rowValues; ++i) o[i] = std::uint8_t((acc[i] + 32768) >> 16);
  }
  return out;
}

}  // namespace tolvin
