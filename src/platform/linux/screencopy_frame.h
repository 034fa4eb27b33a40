#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/display.h"
#include "platform/frame_conversion.h"

namespace tolvin {

// The layout of a wl_shm buffer a wlroots screen copy fills, as the compositor asks for it:
// `height` rows of `stride` bytes, pixels in a wl_shm format, the output's own picture before
// its transform.
struct ScreencopyLayout {
  std::uint32_t format = 0;  // wl_shm's
  std::uint32_t width = 0, height = 0, stride = 0;
  bool operator==(const ScreencopyLayout&) const = default;
};

// Whether the agent reads buffers of this layout: a format it knows, rows long enough.
bool readableLayout(const ScreencopyLayout& layout);

// How a wl_shm format's pixels lie in memory; none for a format the agent does not read.
std::optional<PixelOrder> shmPixelOrder(std::uint32_t shmFormat);

// The size of the upright picture of a buffer of `width` x `height` under a wl_output
// transform: a quarter turn swaps them.
std::pair<int, int> uprightSize(std::uint32_t width, std::uint32_t height,
                                std::uint32_t outputTransform);

// Where the point at fractions (x, y) of the width and height of an output's upright picture
// lies in the output's buffer, before its transform, as fractions of the buffer's sides: the
// place of the buffer that shows there. wlroots takes the absolute motion of a pointer bound
// to an output so (as a touch screen's), and turns it by the transform.
std::pair<double, double> untransformedFraction(double x, double y, std::uint32_t outputTransform);

// The output's picture as the person sees it, into `out` (B, G, R, X rows, top first): the
// buffer read in its format and stride, its rows taken bottom first when the copy was
// y-inverted, and the output's transform undone, as grim does. `turning` is memory for the
// picture before it is turned, kept from one frame to the next. False for a layout the agent
// does not read.
bool readScreencopy(const std::uint8_t* data, const ScreencopyLayout& layout,
                    std::uint32_t outputTransform, bool yInvert, Pixels& out, Pixels& turning);

}  // namespace tolvin
