#include "platform/screen_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace tolvin {
namespace {

TEST(ScreenSpaceTest, ThePrimaryMonitorOrTheFirst) {
  const PixelBox laptop{1920, 0, 1366, 768}, external{0, 0, 1920, 1080};
  EXPECT_EQ(primaryMonitor({{external, false}, {laptop, true}}), laptop);
  EXPECT_EQ(primaryMonitor({{external, false}, {laptop, false}}), external);
  EXPECT_EQ(primaryMonitor({{{0, 0, 0, 0}, true}, {laptop, false}}), laptop);  // unusable
  EXPECT_EQ(primaryMonitor({}), std::nullopt);
}

// A wlroots layout names no primary output: the one at the origin, else the nearest to it, the
// higher and then the further left of two as near; never one without a size.
TEST(ScreenSpaceTest, TheOutputAtTheOriginElseTheNearestTopLeftFirst) {
  struct Case {
    const char* name;
    std::vector<PixelBox> outputs;
    std::optional<std::size_t> chosen;
  };
  const std::vector<Case> cases = {
      {"one at the origin", {{0, 0, 1920, 1080}}, 0},
      {"the origin's listed second", {{1920, 0, 1280, 720}, {0, 0, 1920, 1080}}, 1},
      {"one alone away from the origin", {{1920, 0, 1920, 1080}}, 0},
      {"aligned at their bottom edges", {{1920, 0, 2560, 1440}, {0, 360, 1920, 1080}}, 1},
      {"left of the origin", {{-1920, 0, 1920, 1080}, {0, 0, 1920, 1080}}, 1},
      {"as near left and right: the left", {{1920, 0, 800, 600}, {-1920, 0, 800, 600}}, 1},
      {"as near above and right: the higher", {{1080, 0, 800, 600}, {0, -1080, 800, 600}}, 1},
      {"the nearer, though lower", {{500, 0, 800, 600}, {0, 400, 800, 600}}, 1},
      {"one without a size", {{0, 0, 0, 0}, {1920, 0, 1920, 1080}}, 1},
      {"far away, no overflow", {{2000000000, 2000000000, 10, 10}, {-2000000000, 0, 10, 10}}, 1},
      {"none with a size", {{0, 0, 0, 1080}}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(originOutput(c.outputs), c.chosen) << c.name;
  }
  EXPECT_NE(noOriginOutput({}).find("no output turned on"), std::string::npos);
  EXPECT_NE(noOriginOutput({{0, 0, 0, 0}}).find("not given any of its 1 outputs a size"),
            std::string::npos);
}

// Every way a point travels, with the primary monitor away from the root's origin: what the
// agent sends lands there, and what it reads comes back the same.
TEST(ScreenSpaceTest, PointsAreRelativeToThePrimaryMonitor) {
  struct Case {
    const char* name;
    PixelBox monitor;
    double factor;
    Point point;
    std::pair<int, int> root;
  };
  const std::vector<Case> cases = {
      {"at the root's origin", {0, 0, 1920, 1080}, 1, {640, 400}, {640, 400}},
      {"right of an external monitor", {1920, 0, 1366, 768}, 1, {640, 400}, {2560, 400}},
      {"below and right", {1280, 1024, 1920, 1080}, 1, {0, 0}, {1280, 1024}},
      {"doubled desktop scale", {2560, 0, 3840, 2160}, 2, {100, 50}, {2760, 100}},
      {"left of the origin monitor", {-1366, 200, 1366, 768}, 1, {10, 10}, {-1356, 210}},
  };
  for (const Case& c : cases) {
    const ScreenSpace s(c.monitor, c.factor);
    EXPECT_EQ(s.toRoot(c.point), c.root) << c.name;
    const Point back = s.fromRoot(c.root.first, c.root.second);
    EXPECT_DOUBLE_EQ(back.x, c.point.x) << c.name;
    EXPECT_DOUBLE_EQ(back.y, c.point.y) << c.name;
    const Rect f = s.frame();
    EXPECT_EQ(f.x, 0) << c.name;
    EXPECT_EQ(f.y, 0) << c.name;
    EXPECT_DOUBLE_EQ(f.width, c.monitor.width / c.factor) << c.name;
  }
  const ScreenSpace s({1920, 0, 1366, 768}, 1);
  EXPECT_EQ(s.toRoot({std::nan(""), 1}), std::nullopt);
  EXPECT_EQ(s.toRoot({1e12, -1e12}), (std::pair{32767, -32768}));
  // The work area (a panel on top of the laptop) within the monitor; one elsewhere is ignored.
  const Rect work = s.within({1920, 32, 1366, 736});
  EXPECT_EQ((std::vector<double>{work.x, work.y, work.width, work.height}),
            (std::vector<double>{0, 32, 1366, 736}));
  EXPECT_EQ(s.within({0, 0, 1920, 1080}).width, 1366);
}

}  // namespace
}  // namespace tolvin
