#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/display.h"

namespace tolvin {

// A rectangle of whole pixels.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The pixels a zoom region selects: the region (pixels of the last full screenshot) times
// `scale` (points per such pixel) times `pixelsPerPoint`, made whole, clipped to the bitmap.
// None when nothing is left or the region is not made of finite numbers.
std::optional<PixelRect> cropRect(const std::vector<double>& region, double scale,
                                  double pixelsPerPoint, int bitmapWidth, int bitmapHeight);

// The picture's size: at most 1280 pixels wide, never enlarged, height in proportion
// (truncated, at least 1).
struct OutputSize {
  int width, height;
  bool operator==(const OutputSize&) const = default;
};
OutputSize outputSize(int width, int height);

// Area-averaging downscale of a BGRX crop to tightly packed RGB of the given size.
std::vector<std::uint8_t> downscaleToRgb(const Pixels& source, const PixelRect& crop,
                                         OutputSize size);

// The crop as a JPEG of the given size: downscaled a band at a time straight into the
// encoder, or, when there is nothing to scale, the screen's rows read in place. Empty on failure.
std::string encodePicture(const Pixels& source, const PixelRect& crop, OutputSize size,
                          int quality);

}  // namespace tolvin
