#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/display.h"

namespace tolvin {

// Pixel layouts a video stream may carry, named by their bytes in memory ("x": unused); the
// last two are little-endian words of 10 bits a colour (blue, or red, in the lowest bits), as
// screens of 10 bits a colour give them.
enum class PixelOrder {
  kBGRx,
  kBGRA,
  kRGBx,
  kRGBA,
  kxRGB,
  kxBGR,
  kARGB,
  kABGR,
  kRGB,
  kBGR,
  kXRGB2101010,
  kXBGR2101010
};

int bytesPerPixel(PixelOrder order);

// A frame as it lies in memory: `height` rows of `stride` bytes.
struct FrameView {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  int width = 0, height = 0;
  PixelOrder order = PixelOrder::kBGRx;
};

// A rectangle of a frame, in pixels.
struct FrameRegion {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const FrameRegion&) const = default;
};

// The part of `region` that lies within a frame of the given size (empty when none does).
FrameRegion clampRegion(FrameRegion region, int frameWidth, int frameHeight);

// Copies `region` (clamped to the frame) into `out` as B, G, R, X rows, reusing out's memory.
void copyAsBgrx(const FrameView& frame, FrameRegion region, Pixels& out);

}  // namespace tolvin
