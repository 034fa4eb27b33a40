#include "agent/capture.h"

#include <algorithm>
#include <cmath>

#include "agent/downscale.h"
#include "platform/jpeg.h"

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
  const std::size_t stride = std::size_t(size.width) * 3;
  if (crop.width == size.width && crop.height == size.height) {
    for (int y = 0; y < size.height; ++y) {
      const std::uint8_t* row = source.bytes() + (crop.y + y) * source.stride + crop.x * 4;
      std::uint8_t* o = out.data() + std::size_t(y) * stride;
      for (int x = 0; x < size.width; ++x, row += 4, o += 3) {
        o[0] = row[2];
        o[1] = row[1];
        o[2] = row[0];
      }
    }
    return out;
  }
  Downscaler downscaler(source, crop, size);
  downscaler.next(out.data(), stride, size.height);
  return out;
}

std::string encodePicture(const Pixels& source, const PixelRect& crop, OutputSize size,
                          int quality) {
  const std::size_t offset = std::size_t(crop.y) * source.stride + std::size_t(crop.x) * 4;
  if (crop.width == size.width && crop.height == size.height) {
    // Nothing to scale: the encoder reads the screen's own rows.
    bool given = false;
    return encodeJpeg(size.width, size.height, JpegPixels::Bgrx, quality, [&] {
      if (given) return JpegRows{};
      given = true;
      return JpegRows{source.bytes() + offset, source.stride, size.height};
    });
  }
  // A band of 16 rows, what the encoder takes at once for 4:2:0, made just before it is read.
  constexpr int kBand = 16;
  Downscaler downscaler(source, crop, size);
  const std::size_t stride = std::size_t(size.width) * 3;
  std::vector<std::uint8_t> band(stride * kBand);
  return encodeJpeg(size.width, size.height, JpegPixels::Rgb, quality, [&] {
    return JpegRows{band.data(), stride, downscaler.next(band.data(), stride, kBand)};
  });
}

}  // namespace tolvin
