#include "platform/frame_conversion.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tolvin {
namespace {

// One row of 3-byte pixels: the source's blue, green and red bytes (offsets within a pixel) go to
// B, G, R; X is set opaque.
template <int Blue, int Green, int Red>
void convertRow3(const std::uint8_t* in, std::uint8_t* out, int width) {
  for (int i = 0; i < width; ++i, in += 3, out += 4) {
    out[0] = in[Blue];
    out[1] = in[Green];
    out[2] = in[Red];
    out[3] = 0xff;
  }
}

// One row of 4-byte pixels, each taken as a little-endian word: shifts and masks on whole words,
// which the compiler turns into vector code (byte-wise copies it does not).
template <int Blue, int Green, int Red>
void convertRow4(const std::uint8_t* in, std::uint8_t* out, int width) {
  static_assert(std::endian::native == std::endian::little);
  for (int i = 0; i < width; ++i) {
    std::uint32_t v;
    std::memcpy(&v, in + 4 * i, 4);
    const std::uint32_t w = ((v >> (8 * Blue)) & 0xff) | (((v >> (8 * Green)) & 0xff) << 8) |
                            (((v >> (8 * Red)) & 0xff) << 16) | 0xff000000u;
    std::memcpy(out + 4 * i, &w, 4);
  }
}

// One row of 10-bit colours in little-endian words, green in bits 10 to 19: the top 8 bits of
// each colour.
template <int BlueShift, int RedShift>
void convertRow10(const std::uint8_t* in, std::uint8_t* out, int width) {
  static_assert(std::endian::native == std::endian::little);
  for (int i = 0; i < width; ++i) {
    std::uint32_t v;
    std::memcpy(&v, in + 4 * i, 4);
    const std::uint32_t w = ((v >> (BlueShift + 2)) & 0xff) | (((v >> 12) & 0xff) << 8) |
                            (((v >> (RedShift + 2)) & 0xff) << 16) | 0xff000000u;
    std::memcpy(out + 4 * i, &w, 4);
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
      return convertRow4<2, 1, 0>;
    case PixelOrder::kxRGB:
    case PixelOrder::kARGB:
      return convertRow4<3, 2, 1>;
    case PixelOrder::kxBGR:
    case PixelOrder::kABGR:
      return convertRow4<1, 2, 3>;
    case PixelOrder::kRGB:
      return convertRow3<2, 1, 0>;
    case PixelOrder::kBGR:
      return convertRow3<0, 1, 2>;
    case PixelOrder::kXRGB2101010:
      return convertRow10<0, 20>;
    case PixelOrder::kXBGR2101010:
      return convertRow10<20, 0>;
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
  const auto bottom = std::clamp<long long>(static_cast<long long>(region.y) + region.height, top,
                                            std::max(frameHeight, 0));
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
  const std::uint8_t* in = frame.data + static_cast<std::size_t>(r.y) * frame.stride +
                           static_cast<std::size_t>(r.x) * bytes;
  std::uint8_t* dest = out.data.data();
  for (int row = 0; row < r.height; ++row, in += frame.stride, dest += out.stride) {
    convert(in, dest, r.width);
  }
}

}  // namespace tolvin
