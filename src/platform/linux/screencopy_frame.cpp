#include "platform/linux/screencopy_frame.h"

#include <wayland-client-protocol.h>

#include <cstddef>
#include <cstring>
#include <utility>

namespace tolvin {
namespace {

// The pixel of the buffer (its rows as the copy gives them) that shows at (x, y) of the upright
// picture. grim's mapping, read backwards: a buffer is y-inverted first when the copy says so,
// then turned clockwise by the transform's angle, then mirrored left to right when flipped.
struct Turn {
  std::uint32_t transform;
  bool yInvert;
  int bufferWidth, bufferHeight, width, height;  // the buffer's, then the upright picture's

  std::pair<int, int> sourceOf(int x, int y) const {
    const int mirrored = (transform & WL_OUTPUT_TRANSFORM_FLIPPED) ? width - 1 - x : x;
    int sx = mirrored, sy = y;
    switch (transform & ~std::uint32_t(WL_OUTPUT_TRANSFORM_FLIPPED)) {
      case WL_OUTPUT_TRANSFORM_90:
        sx = y;
        sy = bufferHeight - 1 - mirrored;
        break;
      case WL_OUTPUT_TRANSFORM_180:
        sx = bufferWidth - 1 - mirrored;
        sy = bufferHeight - 1 - y;
        break;
      case WL_OUTPUT_TRANSFORM_270:
        sx = bufferWidth - 1 - y;
        sy = mirrored;
        break;
      default:
        break;
    }
    return {sx, yInvert ? bufferHeight - 1 - sy : sy};
  }
};

// `in` turned upright into `out`, 4 bytes a pixel both. The mapping is affine, so each row
// of `out` is read from one start in steps of one fixed offset: whole rows where that step
// is one pixel.
void turnUpright(const Pixels& in, const Turn& turn, Pixels& out) {
  out.view = nullptr;
  out.width = turn.width;
  out.height = turn.height;
  out.stride = std::size_t(turn.width) * 4;
  out.data.resize(out.stride * std::size_t(turn.height));
  const auto offset = [&](int x, int y) {
    const auto [sx, sy] = turn.sourceOf(x, y);
    return std::ptrdiff_t(sy) * std::ptrdiff_t(in.stride) + std::ptrdiff_t(sx) * 4;
  };
  const std::ptrdiff_t origin = offset(0, 0);
  const std::ptrdiff_t step = offset(1, 0) - origin, down = offset(0, 1) - origin;
  const std::uint8_t* source = in.bytes();
  for (int y = 0; y < turn.height; ++y) {
    const std::uint8_t* from = source + origin + y * down;
    std::uint8_t* to = out.data.data() + std::size_t(y) * out.stride;
    if (step == 4) {
      std::memcpy(to, from, out.stride);
      continue;
    }
    for (int x = 0; x < turn.width; ++x, from += step, to += 4) std::memcpy(to, from, 4);
  }
}

}  // namespace

std::pair<double, double> untransformedFraction(double x, double y, std::uint32_t outputTransform) {
  // Where the buffer showed the point: the picture's own mapping (Turn), in fractions.
  const double mirrored = (outputTransform & WL_OUTPUT_TRANSFORM_FLIPPED) ? 1 - x : x;
  switch (outputTransform & ~std::uint32_t(WL_OUTPUT_TRANSFORM_FLIPPED)) {
    case WL_OUTPUT_TRANSFORM_90:
      return {y, 1 - mirrored};
    case WL_OUTPUT_TRANSFORM_180:
      return {1 - mirrored, 1 - y};
    case WL_OUTPUT_TRANSFORM_270:
      return {1 - y, mirrored};
    default:
      return {mirrored, y};
  }
}

std::optional<PixelOrder> shmPixelOrder(std::uint32_t shmFormat) {
  // wl_shm's formats are DRM's: named by their bits in a little-endian word, high to low.
  switch (shmFormat) {
    case WL_SHM_FORMAT_XRGB8888:
      return PixelOrder::kBGRx;
    case WL_SHM_FORMAT_ARGB8888:
      return PixelOrder::kBGRA;
    case WL_SHM_FORMAT_XBGR8888:
      return PixelOrder::kRGBx;
    case WL_SHM_FORMAT_ABGR8888:
      return PixelOrder::kRGBA;
    case WL_SHM_FORMAT_RGBX8888:
      return PixelOrder::kxBGR;
    case WL_SHM_FORMAT_RGBA8888:
      return PixelOrder::kABGR;
    case WL_SHM_FORMAT_BGRX8888:
      return PixelOrder::kxRGB;
    case WL_SHM_FORMAT_BGRA8888:
      return PixelOrder::kARGB;
    case WL_SHM_FORMAT_RGB888:
      return PixelOrder::kBGR;
    case WL_SHM_FORMAT_BGR888:
      return PixelOrder::kRGB;
    case WL_SHM_FORMAT_XRGB2101010:
    case WL_SHM_FORMAT_ARGB2101010:
      return PixelOrder::kXRGB2101010;
    case WL_SHM_FORMAT_XBGR2101010:
    case WL_SHM_FORMAT_ABGR2101010:
      return PixelOrder::kXBGR2101010;
    default:
      return std::nullopt;
  }
}

std::pair<int, int> uprightSize(std::uint32_t width, std::uint32_t height,
                                std::uint32_t outputTransform) {
  // 90 and 270, flipped or not, are the odd ones.
  if (outputTransform & 1) return {int(height), int(width)};
  return {int(width), int(height)};
}

bool readableLayout(const ScreencopyLayout& layout) {
  const auto order = shmPixelOrder(layout.format);
  return order && layout.stride >= std::uint64_t(layout.width) * bytesPerPixel(*order);
}

bool readScreencopy(const std::uint8_t* data, const ScreencopyLayout& buffer,
                    std::uint32_t outputTransform, bool yInvert, Pixels& out, Pixels& turning) {
  if (!readableLayout(buffer)) return false;
  const FrameView view{data, buffer.stride, int(buffer.width), int(buffer.height),
                       *shmPixelOrder(buffer.format)};
  const FrameRegion whole{0, 0, int(buffer.width), int(buffer.height)};
  // Upright already, as most outputs are: read once, straight into the picture.
  if (outputTransform == WL_OUTPUT_TRANSFORM_NORMAL && !yInvert) {
    copyAsBgrx(view, whole, out);
    return true;
  }
  copyAsBgrx(view, whole, turning);
  const auto [width, height] = uprightSize(buffer.width, buffer.height, outputTransform);
  turnUpright(turning,
              {outputTransform & 7, yInvert, int(buffer.width), int(buffer.height), width, height},
              out);
  return true;
}

}  // namespace tolvin
