#include "platform/frame_conversion.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace tolvin {
namespace {

TEST(FrameConversionTest, ARegionIsClampedToTheFrame) {
  struct Case {
    const char* name;
    FrameRegion region;
    FrameRegion within;  // of a 10 x 6 frame
  };
  const Case cases[] = {
      {"inside", {2, 1, 5, 3}, {2, 1, 5, 3}},
      {"the whole frame", {0, 0, 10, 6}, {0, 0, 10, 6}},
      {"over the far edges", {8, 4, 5, 5}, {8, 4, 2, 2}},
      {"before the near edges", {-3, -2, 5, 4}, {0, 0, 2, 2}},
      {"wholly outside", {12, 1, 3, 3}, {10, 1, 0, 3}},
      {"edges past what an int holds", {5, 5, INT_MAX, INT_MAX}, {5, 5, 5, 1}},
      {"negative size", {4, 3, -2, -2}, {4, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clampRegion(c.region, 10, 6), c.within);
  }
}

TEST(FrameConversionTest, ARegionBeyondTheFrameReadsOnlyTheFrame) {
  // 3 x 2 pixels of R, G, B, x in rows padded to 16 bytes; the padding would show as 0xee.
  std::vector<std::uint8_t> bytes(16 * 2, 0xee);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      std::uint8_t* px = &bytes[y * 16 + x * 4];
      px[0] = std::uint8_t(10 + x);  // R
      px[1] = std::uint8_t(20 + y);  // G
      px[2] = 30;                    // B
    }
  }
  Pixels out;
  out.data.assign(1000, 0);  // memory from an earlier, larger frame
  copyAsBgrx({bytes.data(), 16, 3, 2, PixelOrder::kRGBx}, {1, 1, 50, 50}, out);
  ASSERT_EQ(out.width, 2);
  ASSERT_EQ(out.height, 1);
  EXPECT_EQ(out.stride, 8u);
  EXPECT_EQ(out.data, (std::vector<std::uint8_t>{30, 21, 11, 0xff, 30, 21, 12, 0xff}));
  EXPECT_EQ(out.bytes(), out.data.data());
}

// Screens of 10 bits a colour: each colour's top 8 bits, whichever colour the low bits hold.
TEST(FrameConversionTest, TenBitColoursKeepTheirTopEightBits) {
  // Red 1023, green 514 (0b1000000010), blue 3: one pixel, and the two unused top bits set.
  const std::uint32_t red = 1023, green = 514, blue = 3;
  struct Case {
    PixelOrder order;
    std::uint32_t word;
  };
  for (const Case& c :
       {Case{PixelOrder::kXRGB2101010, (3u << 30) | (red << 20) | (green << 10) | blue},
        Case{PixelOrder::kXBGR2101010, (3u << 30) | (blue << 20) | (green << 10) | red}}) {
    std::vector<std::uint8_t> bytes(4);
    for (int i = 0; i < 4; ++i) bytes[i] = std::uint8_t(c.word >> (8 * i));
    Pixels out;
    copyAsBgrx({bytes.data(), 4, 1, 1, c.order}, {0, 0, 1, 1}, out);
    EXPECT_EQ(out.data, (std::vector<std::uint8_t>{0, 128, 255, 0xff})) << int(c.order);
  }
}

}  // namespace
}  // namespace tolvin
