/*
 * Checks the scaler by comparing pictures at three levels. The scalar path is held against an area
 * average in floating point, the other supported paths are held against the scalar one, and
 * encoding while scaling is held against encoding a finished picture. The input is synthetic and
 * repeatable, so a mismatch comes back on the next run. A failure in the scalar check therefore
 * also puts the path comparison in doubt, since that one takes the scalar picture as its
 * reference.
 */
#include "agent/downscale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "platform/jpeg.h"

namespace tolvin {
namespace {

enum class Content { Random, Gradient };

// A BGRX screen with a few spare bytes at the end of each row, as the X server may give it.
Pixels screenOf(int width, int height, Content content) {
  // At width 1999 a row holds 7996 bytes of pixels and the stride is 8008, so code that steps by
  // width * 4 drifts 12 bytes further with each row.
  const std::size_t stride = std::size_t(width) * 4 + 12;
  Pixels p{width, height, stride, std::vector<std::uint8_t>(stride * height, 0xEE)};
  // Seeding from the size alone gives the same noise for the same screen on every run.
  std::mt19937 random(std::uint32_t(width * 7919 + height));
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = p.data.data() + y * stride;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) {
        // Since x < width and y < height, the gradient stays below 255. At the middle of 3840 x
        // 2160, channel 0 is (1920 + 3240) * 255 / 10320 = 127. Channel 3 has no y term and varies
        // only along the row.
        row[x * 4 + c] = content == Content::Random
                             ? std::uint8_t(random())
                             : std::uint8_t((x * (c + 1) + y * (3 - c)) * 255 /
                                            (width * (c + 1) + height * (3 - c)));
      }
    }
  }
  return p;
}

std::vector<std::uint8_t> run(const Pixels& source, const PixelRect& crop, OutputSize size,
                              DownscalePath path) {
  Downscaler downscaler(source, crop, size, path);
  std::vector<std::uint8_t> out(std::size_t(size.width) * size.height * 3);
  // Odd bands, so the rows shared by neighbouring output rows cross band ends.
  int y = 0;
  // Each call returns the number of rows it wrote, which places the next band, and zero ends the
  // loop. The output rows are packed, with no spare bytes between them.
  while (int n = downscaler.next(out.data() + std::size_t(y) * size.width * 3,
                                 std::size_t(size.width) * 3, 7)) {
    y += n;
  }
  // The buffer starts as zeros, so a scaler that stopped early would otherwise leave black rows
  // that look like output.
  EXPECT_EQ(y, size.height);
  return out;
}

TEST(DownscaleTest, EveryPathGivesThePlainCodesPicture) {
  struct Case {
    const char* name;
    int width, height;
    Content content;
    PixelRect crop;
  };
  // The crops are x, y, width, height and lie inside their screens. Odd sizes leave remainders for
  // code that takes several pixels at once, and an x offset of 3 starts 12 bytes into the row, off
  // a 16-byte boundary.
  const std::vector<Case> cases = {
      {"1080p", 1920, 1080, Content::Random, {0, 0, 1920, 1080}},
      {"4K", 3840, 2160, Content::Random, {0, 0, 3840, 2160}},
      {"4K gradient", 3840, 2160, Content::Gradient, {0, 0, 3840, 2160}},
      {"odd width", 1999, 1001, Content::Random, {0, 0, 1999, 1001}},
      {"odd width, odd offset", 1999, 1001, Content::Gradient, {3, 1, 1733, 999}},
      {"just over 1280", 1281, 3, Content::Random, {0, 0, 1281, 3}},
      {"one row high", 2560, 9, Content::Random, {5, 7, 2501, 1}},
      {"one row high, whole width", 2503, 1, Content::Gradient, {0, 0, 2503, 1}},
      {"exactly 1280 wide", 1280, 800, Content::Random, {0, 0, 1280, 800}},
      {"halved to 1280", 2560, 1440, Content::Random, {0, 0, 2560, 1440}},
      {"wide spans", 6001, 97, Content::Random, {0, 0, 6001, 97}},
      {"tall and narrow crop", 1920, 1080, Content::Random, {1900, 0, 13, 1080}},
  };
  const std::vector<DownscalePath> paths = supportedDownscalePaths();
  ASSERT_EQ(paths.front(), DownscalePath::Scalar);
#if defined(__x86_64__)
  ASSERT_GE(paths.size(), 2u) << "every x86-64 has SSE2";
#endif
  for (const Case& c : cases) {
    const Pixels screen = screenOf(c.width, c.height, c.content);
    const OutputSize size = outputSize(c.crop.width, c.crop.height);
    const auto reference = run(screen, c.crop, size, DownscalePath::Scalar);
    // The list includes the scalar path, so that one is also run twice and compared with itself.
    for (const DownscalePath path : paths) {
      const auto picture = run(screen, c.crop, size, path);
      ASSERT_EQ(picture.size(), reference.size());
      int worst = 0;
      std::size_t where = 0;
      for (std::size_t i = 0; i < picture.size(); ++i) {
        const int d = std::abs(int(picture[i]) - int(reference[i]));
        // The strict comparison keeps the first byte with the largest difference, which the
        // message below reports.
        if (d > worst) worst = d, where = i;
      }
      // One level of difference is allowed for rounding. Byte 3850 of a picture 1280 wide is in
      // pixel 1283, reported as 3,1.
      EXPECT_LE(worst, 1) << c.name << " on " << downscalePathName(path) << ": pixel "
                          << where / 3 % size.width << "," << where / 3 / size.width;
    }
  }
}

// The plain code itself against the area average worked out in floating point.
TEST(DownscaleTest, PlainCodeAveragesTheCoveredArea) {
  const Pixels screen = screenOf(1366, 31, Content::Random);
  const PixelRect crop{0, 0, 1366, 31};
  const OutputSize size = outputSize(crop.width, crop.height);  // 1280 x 29
  const auto picture = run(screen, crop, size, DownscalePath::Scalar);
  // The scales differ slightly, about 1.0672 across and 1.0690 down, because the output height is
  // a whole number.
  const double sx = double(crop.width) / size.width, sy = double(crop.height) / size.height;
  // Length of source pixel i that lies between a0 and a1, or zero if they don't meet. Output
  // column 1 spans 1.0672 to 2.1344, so it takes 0.9328 of source column 1 and 0.1344 of column 2.
  const auto overlap = [](double a0, double a1, int i) {
    return std::max(0.0, std::min(a1, i + 1.0) - std::max(a0, double(i)));
  };
  for (int oy = 0; oy < size.height; ++oy) {
    for (int ox = 0; ox < size.width; ++ox) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        // The + 1 takes in a last row that is only partly covered, and the min stops the final
        // output row from reading past the crop.
        for (int y = int(oy * sy); y < std::min(crop.height, int((oy + 1) * sy) + 1); ++y) {
          for (int x = int(ox * sx); x < std::min(crop.width, int((ox + 1) * sx) + 1); ++x) {
            // The screen stores blue first and the picture red first, hence 2 - c. The crop starts
            // at 0,0, so no offset is added.
            sum += overlap(ox * sx, (ox + 1) * sx, x) * overlap(oy * sy, (oy + 1) * sy, y) *
                   screen.data[y * screen.stride + x * 4 + (2 - c)];
          }
        }
        const int got = picture[(std::size_t(oy) * size.width + ox) * 3 + c];
        // The weights add up to sx * sy, the area covered, so dividing by it turns the sum into an
        // average.
        ASSERT_NEAR(got, sum / (sx * sy), 2.0) << ox << "," << oy << " channel " << c;
      }
    }
  }
}

// Fed band by band, or from the screen's rows in place, the encoder makes the same file as
// from a finished picture.
TEST(DownscaleTest, EncodingWhileScalingMakesTheSameFile) {
  const Pixels screen = screenOf(1921, 1083, Content::Gradient);
  // Only the first crop is wider than 1280. The other two start away from the corner, so row and
  // column offsets matter.
  for (const PixelRect crop :
       {PixelRect{0, 0, 1921, 1083}, PixelRect{17, 33, 400, 300}, PixelRect{1, 1, 1280, 2}}) {
    const OutputSize size = outputSize(crop.width, crop.height);
    const std::string streamed = encodePicture(screen, crop, size, 70);
    const std::string whole =
        encodeJpeg(downscaleToRgb(screen, crop, size), size.width, size.height, 70);
    // Two empty strings would compare equal, so a failed encoding has to be ruled out first.
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(streamed, whole) << crop.width << "x" << crop.height;
  }
}

}  // namespace
}  // namespace tolvin
