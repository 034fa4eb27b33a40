#include "agent/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "agent/screen.h"
#include "core/error.h"
#include "fakes/fake_display.h"
#include "fakes/fake_sleeper.h"
#include "support/picture.h"
#include "support/thrown_error.h"

namespace tolvin {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CaptureTest, CropRectangles) {
  struct Case {
    const char* name;
    std::vector<double> region;
    double scale, pixelsPerPoint;
    std::optional<PixelRect> crop;
  };
  const std::vector<Case> cases = {
      {"zoom on a 2x screen", {0, 0, 640, 400}, 1.125, 2.0, PixelRect{0, 0, 1440, 900}},
      {"fractions grow outward", {0.4, 0.4, 10.2, 10.2}, 1, 1, PixelRect{0, 0, 11, 11}},
      {"reversed", {100, 100, 50, 60}, 1, 1, PixelRect{50, 60, 50, 40}},
      {"partly outside", {2800, 1700, 4000, 4000}, 1, 1, PixelRect{2800, 1700, 80, 100}},
      {"negative start", {-50, -50, 10, 10}, 1, 1, PixelRect{0, 0, 10, 10}},
      {"entirely outside", {5000, 5000, 6000, 6000}, 1, 1, std::nullopt},
      {"empty", {10, 10, 10, 10}, 1, 1, std::nullopt},
      {"three numbers", {1, 2, 3}, 1, 1, std::nullopt},
      {"NaN", {kNaN, 0, 10, 10}, 1, 1, std::nullopt},
      {"infinite", {0, 0, kInf, 10}, 1, 1, std::nullopt},
      {"huge", {-1e300, -1e300, 1e300, 1e300}, 1, 1, PixelRect{0, 0, 2880, 1800}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cropRect(c.region, c.scale, c.pixelsPerPoint, 2880, 1800), c.crop) << c.name;
  }
}

TEST(CaptureTest, OutputSizes) {
  EXPECT_EQ(outputSize(2880, 1800), (OutputSize{1280, 800}));
  EXPECT_EQ(outputSize(1024, 768), (OutputSize{1024, 768}));  // never enlarged
  EXPECT_EQ(outputSize(1366, 768), (OutputSize{1280, 719}));  // 719.6 truncated
  EXPECT_EQ(outputSize(100000, 2), (OutputSize{1280, 1}));
}

TEST(CaptureTest, DownscaleKeepsAnEvenColourEverywhere) {
  // Odd sizes exercise every edge of the averaging; a flat colour must stay flat.
  for (const auto& [w, h] :
       std::vector<std::pair<int, int>>{{1999, 1001}, {3840, 2160}, {1281, 3}}) {
    Pixels flat{w, h, std::size_t(w) * 4, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::size_t i = 0; i < flat.data.size(); i += 4) {
      flat.data[i] = 30, flat.data[i + 1] = 140, flat.data[i + 2] = 250;
    }
    const OutputSize size = outputSize(w, h);
    const auto rgb = downscaleToRgb(flat, {0, 0, w, h}, size);
    ASSERT_EQ(rgb.size(), std::size_t(size.width) * size.height * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
      ASSERT_EQ(rgb[i], 250) << w << " " << i;
      ASSERT_EQ(rgb[i + 1], 140) << w << " " << i;
      ASSERT_EQ(rgb[i + 2], 30) << w << " " << i;
    }
  }
}

// A screen of four coloured quarters: red, green / blue, white.
Pixels quarters(int w, int h) {
  Pixels p{w, h, std::size_t(w) * 4, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = p.data.data() + y * p.stride + x * 4;
      const bool right = x >= w / 2, bottom = y >= h / 2;
      const std::uint8_t r = !bottom && !right ? 255 : bottom && right ? 255 : 0;
      const std::uint8_t g = !bottom && right ? 255 : bottom && right ? 255 : 0;
      const std::uint8_t b = bottom ? 255 : 0;
      px[0] = b, px[1] = g, px[2] = r, px[3] = 0;
    }
  }
  return p;
}

TEST(CaptureTest, ScreenshotsAndZooms) {
  testing::FakeDisplay display;
  testing::FakeSleeper sleeper;
  Screen screen(display, sleeper);
  display.screen = Rect{0, 0, 1440, 900};
  display.pixels = quarters(2880, 1800);

  const auto expectColour = [](const std::vector<std::uint8_t>& rgb, int w, int x, int y, int r,
                               int g, int b) {
    const std::uint8_t* px = rgb.data() + (std::size_t(y) * w + x) * 3;
    EXPECT_NEAR(px[0], r, 12) << x << "," << y;
    EXPECT_NEAR(px[1], g, 12) << x << "," << y;
    EXPECT_NEAR(px[2], b, 12) << x << "," << y;
  };
  const Screen::Picture full = screen.capture(std::nullopt);
  EXPECT_EQ(full.width, 1280);
  EXPECT_EQ(full.height, 800);
  EXPECT_DOUBLE_EQ(screen.scale, 1.125);
  EXPECT_EQ(full.base64.find_first_of("\r\n"), std::string::npos);
  int w = 0, h = 0;
  auto rgb = testing::decodePicture(full.base64, w, h);
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 800);
  expectColour(rgb, w, 100, 100, 255, 0, 0);
  expectColour(rgb, w, 1200, 100, 0, 255, 0);
  expectColour(rgb, w, 100, 700, 0, 0, 255);
  expectColour(rgb, w, 1200, 700, 255, 255, 255);

  // The top-left quarter, from coordinates in the last screenshot's pixels.
  const Screen::Picture zoom = screen.capture(std::vector<double>{0, 0, 640, 400});
  EXPECT_EQ(zoom.width, 1280);
  EXPECT_EQ(zoom.height, 800);
  EXPECT_DOUBLE_EQ(screen.scale, 1.125);  // a zoom keeps the scale
  rgb = testing::decodePicture(zoom.base64, w, h);
  expectColour(rgb, w, 1200, 700, 255, 0, 0);

  for (const auto& region : std::vector<std::vector<double>>{{1, 2, 3}, {9e9, 9e9, 1e10, 1e10}}) {
    const Screen::Picture whole = screen.capture(region);
    EXPECT_EQ(whole.width, 1280);
    EXPECT_DOUBLE_EQ(screen.scale, 1.125);
  }

  display.pixels.reset();
  const auto e = testing::thrownError([&] { screen.capture(std::nullopt); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), 1);
  EXPECT_EQ(e->message(),
            "Screen Recording permission is needed (Tolvin needs an X11 desktop session to see "
            "the screen).");
}

// Pictures that need no scaling (screens and zoom regions up to 1280 pixels wide) take the
// pixels as they are: each colour in its place, red as red and blue as blue.
TEST(CaptureTest, UnscaledPicturesKeepColoursAndPlaces) {
  testing::FakeDisplay display;
  testing::FakeSleeper sleeper;
  Screen screen(display, sleeper);
  display.screen = Rect{0, 0, 1024, 768};
  display.pixels = quarters(1024, 768);
  const auto picture = screen.capture(std::nullopt);
  EXPECT_EQ(picture.width, 1024);
  EXPECT_EQ(picture.height, 768);
  EXPECT_DOUBLE_EQ(screen.scale, 1.0);

  const int red[3] = {255, 0, 0}, green[3] = {0, 255, 0}, blue[3] = {0, 0, 255},
            white[3] = {255, 255, 255};
  struct Spot {
    int x, y;
    const int* rgb;
  };
  struct Case {
    const char* name;
    std::optional<std::vector<double>> region;
    int width, height;
    std::vector<Spot> spots;
  };
  const std::vector<Case> cases = {
      {"whole screen",
       std::nullopt,
       1024,
       768,
       {{100, 100, red}, {900, 100, green}, {100, 700, blue}, {900, 700, white}}},
      {"top right quarter",
       std::vector<double>{512, 0, 1024, 384},
       512,
       384,
       {{20, 20, green}, {490, 360, green}}},
      {"off centre",
       std::vector<double>{312, 292, 812, 492},
       500,
       200,
       {{100, 40, red}, {400, 40, green}, {100, 160, blue}, {400, 160, white}}},
  };
  for (const Case& c : cases) {
    const auto p = screen.capture(c.region);
    ASSERT_EQ(p.width, c.width) << c.name;
    ASSERT_EQ(p.height, c.height) << c.name;
    int w = 0, h = 0;
    const auto rgb = testing::decodePicture(p.base64, w, h);
    for (const Spot& s : c.spots) {
      const std::uint8_t* px = rgb.data() + (std::size_t(s.y) * w + s.x) * 3;
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(px[k], s.rgb[k], 12) << c.name << " at " << s.x << "," << s.y;
      }
    }
  }
}

}  // namespace
}  // namespace tolvin
