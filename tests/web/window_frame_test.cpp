#include "web/window_frame.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(WindowFrame, ReadsBackWhatItWritesAndRefusesTheRest) {
  const WindowFrame frame{-20, 35, 900, 700};
  EXPECT_EQ(parseWindowFrame(formatWindowFrame(frame)), frame);
  const std::pair<std::string, std::optional<WindowFrame>> cases[] = {
      {"10 20 300 200\n", WindowFrame{10, 20, 420, 480}},  // raised to the minimum size
      {"10 20 900", std::nullopt},
      {"10 20 900 700 5", std::nullopt},
      {"10 20 900 7x0", std::nullopt},
      {"10  20 900 700", std::nullopt},
      {"10 20 9999999 700", std::nullopt},
      {"", std::nullopt},
      {"a b c d", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseWindowFrame(text), expected) << text;
}

TEST(WindowFrame, ASavedFrameIsRestoredOnlyWhereTheMonitorsShowMostOfIt) {
  // A laptop panel at the left (primary, with a top bar of 30 pixels) and a taller monitor
  // to its right.
  const MonitorArea laptop{{0, 0, 1920, 1080}, {0, 30, 1920, 1050}, true};
  const MonitorArea right{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}, false};
  const std::vector<MonitorArea> both = {right, laptop};  // the primary listed second
  const std::vector<MonitorArea> laptopOnly = {laptop};
  // Centred in the laptop's work area.
  const auto centred = [](int width, int height) {
    return WindowFrame{(1920 - width) / 2, 30 + (1050 - height) / 2, width, height};
  };
  struct Case {
    const char* what;
    std::optional<WindowFrame> saved;
    std::vector<MonitorArea> monitors;
    std::optional<WindowFrame> placed;
  };
  const Case cases[] = {
      {"on the primary monitor", WindowFrame{100, 80, 900, 700}, both,
       WindowFrame{100, 80, 900, 700}},
      {"on the other monitor", WindowFrame{3000, 600, 900, 700}, both,
       WindowFrame{3000, 600, 900, 700}},
      {"across both monitors", WindowFrame{1500, 100, 900, 700}, both,
       WindowFrame{1500, 100, 900, 700}},
      {"half off the right edge", WindowFrame{1470, 100, 900, 700}, laptopOnly,
       WindowFrame{1470, 100, 900, 700}},
      {"more than half off the bottom", WindowFrame{100, 800, 900, 700}, laptopOnly,
       centred(900, 700)},
      {"mostly below the laptop, beside the taller monitor", WindowFrame{1300, 1100, 900, 300},
       both, centred(900, 300)},
      {"on a monitor unplugged since", WindowFrame{3000, 600, 900, 700}, laptopOnly,
       centred(900, 700)},
      {"far off any screen", WindowFrame{-5000, -5000, 900, 700}, both, centred(900, 700)},
      {"larger than the work area", WindowFrame{-3000, 0, 2400, 1300}, laptopOnly,
       centred(1920, 1050)},
      {"none saved", std::nullopt, both, centred(kMainWindowWidth, kMainWindowHeight)},
      {"none saved, a small screen",
       std::nullopt,
       {{{0, 0, 1024, 768}, {0, 0, 1024, 768}, true}},
       WindowFrame{0, 0, 1024, 768}},
      {"no primary: the first monitor",
       WindowFrame{-5000, 0, 900, 700},
       {{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, false}, right},
       WindowFrame{1920 + 190, 162, 900, 700}},
      {"no work area known: the whole monitor",
       std::nullopt,
       {{{0, 0, 1920, 1080}, {}, true}},
       WindowFrame{320, 130, 1280, 820}},
      {"no monitor at all", WindowFrame{100, 80, 900, 700}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(placeMainWindow(c.saved, c.monitors), c.placed) << c.what;
}

TEST(WindowFrame, MirroredMonitorsShowTheSamePixelsOnce) {
  // Two outputs showing the same picture: a frame a third on screen is not two thirds on it.
  const MonitorArea mirror{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true};
  const WindowFrame thirdOnScreen{1620, 100, 900, 600};
  EXPECT_EQ(placeMainWindow(thirdOnScreen, {mirror, mirror}), (WindowFrame{510, 240, 900, 600}));
}

}  // namespace
}  // namespace tolvin
