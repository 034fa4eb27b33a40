#include "platform/frame_conversion.h"

#include <algorithm>
#include <cstring>

namespace tolvin {
namespace {

// One row: the source's blue, green and red bytes of each pixel (offsets within a pixel of
// `Bytes` bytes) go to B, G, R; X is set opaque. Fixed offsets let the compiler turn the loop
// into byte shuffles.
template <int Bytes, int Blue, int Green, int Red>
void convertRow(const std::uint8_t* in, std::uint8_t* out, int width) {
  for (int i = 0; i < width; ++i, in += Bytes, out += 4) {
    out[0] = in[Blue];
    out[1] = in[Green];
    out[2] = in[Red];
    out[3] = 0xff;
  }
}

using RowConverter = void (*)(const std::uint8_t*, std::uint8_t*, int);

void copyRow(const std::uint8_t* in, std::uint8_t* out, int width) {
  std::memcpy(out, in, static_cast<std::size_t>(width) * 4);
}

RowConverter converterFor(PixelOrder order) {
  switch (order) {
    case PixelOrder::kBGRx:
    case PixelOrder::kBGRA:
      return copyRow;
    case PixelOrder::kRGBx:
    case PixelOrder::kRGBA:
      return convertRow<4, 2, 1, 0>;
    case PixelOrder::kxRGB:
    case PixelOrder::kARGB:
      return convertRow<4, 3, 2, 1>;
    case PixelOrder::kxBGR:
    case PixelOrder::kABGR:
      return convertRow<4, 1, 2, 3>;
    case PixelOrder::kRGB:
      return convertRow<3, 2, 1, 0>;
    case PixelOrder::kBGR:
      return convertRow<3, 0, 1, 2>;
  }
  return copyRow;
}

}  // namespace

int bytesPerPixel(PixelOrder order) {
  return order == PixelOrder::kRGB || order == PixelOrder::kBGR ? 3 : 4;
}

FrameRegion clampRegion(FrameRegion region, int frameWidth, int frameHeight) {
  const int left = std::clamp(region.x, 0, std::max(frameWidth, 0));
  const int top = std::clamp(region.y, 0, std::max(frameHeight, 0));
  // In 64 bits: a region's far edge may lie beyond what an int holds.
  const auto right = std::clamp<long long>(static_cast<long long>(region.x) + region.width, left,
                                           std::max(frameWidth, 0));
  const auto bottom = std::clamp<long long>(static_cast<long long>(region.y) + region.height,
                                            top, std::max(frameHeight, 0));
  return {left, top, static_cast<int>(right - left), static_cast<int>(bottom - top)};
}

void copyAsBgrx(const FrameView& frame, FrameRegion region, Pixels& out) {
  const FrameRegion r = clampRegion(region, frame.width, frame.height);
  out.view = nullptr;
  out.width = r.width;
  out.height = r.height;
  out.stride = static_cast<std::size_t>(r.width) * 4;
  out.data.resize(out.stride * static_cast<std::size_t>(r.height));
  const RowConverter convert = converterFor(frame.order);
  const std::size_t bytes = static_cast<std::size_t>(bytesPerPixel(frame.order));
  const std::uint8_t* in =
      frame.data + static_cast<std::size_t>(r.y) * frame.stride + static_cast<std::size_t>(r.x) * bytes;
  std::uint8_t* dest = out.data.data();
  for (int row = 0; row < r.height; ++row, in += frame.stride, dest += out.stride) {
    convert(in, dest, r.width);
  }
}

}  // namespace tolvin
