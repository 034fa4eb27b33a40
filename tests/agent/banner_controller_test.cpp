#include "agent/banner_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_timers.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

TEST(BannerOriginTest, CentredOnTheMonitorTwelvePixelsBelowTheWorkAreaTop) {
  struct Case {
    const char* what;
    PixelBox monitor, workArea;
    std::pair<int, int> origin;
  };
  const Case cases[] = {
      {"no panel", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {795, 12}},
      {"top panel of 25", {0, 0, 1440, 900}, {0, 25, 1440, 875}, {555, 37}},
      // A dock on the left narrows the work area, not the centre of the screen.
      {"left dock", {0, 0, 1920, 1080}, {64, 30, 1856, 1050}, {795, 42}},
      // The work area spans both monitors: only its part on the primary one counts.
      {"second monitor, work area over both",
       {1920, 0, 1280, 1024},
       {0, 28, 3200, 1052},
       {2395, 40}},
      {"monitor below another", {0, 1080, 1920, 1080}, {0, 0, 1920, 2160}, {795, 1092}},
      // A work area that misses the monitor altogether: the monitor's own top.
      {"work area elsewhere", {0, 0, 1920, 1080}, {3000, 0, 100, 100}, {795, 12}},
      {"odd width", {0, 0, 1367, 768}, {0, 0, 1367, 768}, {518, 12}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bannerOrigin(c.monitor, c.workArea), c.origin) << c.what;
  }
  // A banner widened for its label stays centred.
  EXPECT_EQ(bannerOrigin({0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 390), std::pair(765, 12));
}

TEST(BannerLayoutTest, WidensOnlyForALabelThatWouldNotFitAndKeepsStopAtTheRight) {
  struct Case {
    int label, width, stopX;
  };
  // 30 + label + 12 + 66 + 12: a label up to 210 pixels fits in 330.
  for (const Case c :
       {Case{100, 330, 252}, Case{210, 330, 252}, Case{211, 331, 253}, Case{262, 382, 304}}) {
    EXPECT_EQ(bannerWidth(c.label), c.width) << c.label;
    EXPECT_EQ(bannerStopX(c.width), c.stopX) << c.label;
  }
}

// Records what the controller asks of the window, with the fake clock's time.
class RecordingSurface final : public BannerSurface {
 public:
  explicit RecordingSurface(const testing::FakeTimers& timers) : timers_(timers) {}
  std::optional<Screen> screen() override { return screen_; }
  int width() override { return 330; }
  void moveTo(int x, int y) override {
    log.push_back("move " + std::to_string(x) + "," + std::to_string(y));
  }
  void present() override {
    visible = true;
    log.push_back("present");
  }
  void hide() override {
    if (visible) hiddenAt.push_back(timers_.now());
    visible = false;
    log.push_back("hide");
  }

  std::optional<Screen> screen_ = Screen{{0, 0, 1440, 900}, {0, 25, 1440, 875}};
  bool visible = false;
  std::vector<std::chrono::milliseconds> hiddenAt;
  std::vector<std::string> log;

 private:
  const testing::FakeTimers& timers_;
};

class BannerControllerTest : public ::testing::Test {
 protected:
  testing::FakeTimers timers;
  RecordingSurface surface{timers};
  BannerController banner{surface, timers.schedule()};
};

TEST_F(BannerControllerTest, ShowPlacesPresentsAndHidesEightSecondsLater) {
  banner.show();
  EXPECT_EQ(surface.log, (std::vector<std::string>{"move 555,37", "present"}));
  timers.advance(7999ms);
  EXPECT_TRUE(surface.visible);
  timers.advance(1ms);
  EXPECT_FALSE(surface.visible);
  EXPECT_EQ(surface.hiddenAt, std::vector{8000ms});
}

TEST_F(BannerControllerTest, EveryShowRestartsTheHideTimer) {
  banner.show();
  timers.advance(5s);
  banner.show();
  timers.advance(7999ms);  // 12.999 s: past the first show's 8 s, not the second's
  EXPECT_TRUE(surface.visible);
  timers.advance(10s);
  EXPECT_EQ(surface.hiddenAt, std::vector{13000ms});
}

TEST_F(BannerControllerTest, WithoutAScreenThePositionIsLeftAsItWas) {
  banner.show();
  surface.screen_.reset();
  banner.show();
  EXPECT_EQ(surface.log, (std::vector<std::string>{"move 555,37", "present", "present"}));
}

TEST_F(BannerControllerTest, StopRunsOnStopThenHidesAndAnOlderTimerSparesALaterShow) {
  banner.show();
  timers.advance(1s);
  banner.stop([&] {
    EXPECT_TRUE(surface.visible) << "onStop runs before the banner hides";
    surface.log.push_back("onStop");
  });
  EXPECT_EQ(surface.log.back(), "hide");
  EXPECT_EQ(surface.log[surface.log.size() - 2], "onStop");
  EXPECT_EQ(surface.hiddenAt, std::vector{1000ms});

  timers.advance(2s);
  banner.show();  // at 3 s: the timer of the first show (8 s) must leave it up
  timers.advance(7s);
  EXPECT_TRUE(surface.visible);
  timers.advance(1s);
  EXPECT_EQ(surface.hiddenAt, (std::vector{1000ms, 11000ms}));
}

TEST(BannerControllerLifetimeTest, ATimerFiringAfterTheControllerIsGoneDoesNothing) {
  testing::FakeTimers timers;
  RecordingSurface surface{timers};
  {
    BannerController banner{surface, timers.schedule()};
    banner.show();
  }
  surface.log.clear();
  timers.advance(8s);
  EXPECT_TRUE(surface.log.empty());
}

}  // namespace
}  // namespace tolvin
