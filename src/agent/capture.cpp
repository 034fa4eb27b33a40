#include "agent/capture.h"

#include <algorithm>
#include <cmath>

namespace tolvin {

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
      const std::uint8_t* row = source.data.data() + (crop.y + y) * source.stride + crop.x * 4;
      std::uint8_t* o = out.data() + std::size_t(y) * size.width * 3;
      for (int x = 0; x < size.width; ++x, row += 4, o += 3) {
        o[0] = row[2];
        o[1] = row[1];
        o[2] = row[0];
      }
    }
    return out;
  }
  // Horizontal weights are the same for every row: compute them once.
  struct Span {
    int first, last;
    std::vector<float> weights;
  };
  std::vector<Span> spans(size.width);
  for (int x = 0; x < size.width; ++x) {
    const double a = x * sx, b = (x + 1) * sx;
    Span& s = spans[x];
    s.first = int(a);
    s.last = std::min(int(std::ceil(b)) - 1, crop.width - 1);
    for (int i = s.first; i <= s.last; ++i) {
      s.weights.push_back(float(std::min(b, double(i + 1)) - std::max(a, double(i))));
    }
  }
  std::vector<float> acc(std::size_t(size.width) * 3);
  for (int y = 0; y < size.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const double a = y * sy, b = (y + 1) * sy;
    const int firstRow = int(a), lastRow = std::min(int(std::ceil(b)) - 1, crop.height - 1);
    float total = 0;
    for (int r = firstRow; r <= lastRow; ++r) {
      const float wy = float(std::min(b, double(r + 1)) - std::max(a, double(r)));
      total += wy;
      const std::uint8_t* row = source.data.data() + (crop.y + r) * source.stride + crop.x * 4;
      for (int x = 0; x < size.width; ++x) {
        const Span& s = spans[x];
        float bsum = 0, gsum = 0, rsum = 0;
        for (int i = s.first, k = 0; i <= s.last; ++i, ++k) {
          const std::uint8_t* px = row + i * 4;
          bsum += px[0] * s.weights[k];
          gsum += px[1] * s.weights[k];
          rsum += px[2] * s.weights[k];
        }
        acc[x * 3] += rsum * wy;
        acc[x * 3 + 1] += gsum * wy;
        acc[x * 3 + 2] += bsum * wy;
      }
    }
    const float norm = float(1.0 / (sx * total));
    std::uint8_t* o = out.data() + std::size_t(y) * size.width * 3;
    for (int i = 0; i < size.width * 3; ++i) {
      o[i] = std::uint8_t(std::clamp(acc[i] * norm + 0.5f, 0.0f, 255.0f));
    }
  }
  return out;
}

}  // namespace tolvin
