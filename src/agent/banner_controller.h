#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/screen_space.h"

namespace tolvin {

// The banner's layout in pixels: a dot, the label from x 30, the Stop button 12 pixels from the
// right edge.
inline constexpr int kBannerWidth = 330;
inline constexpr int kBannerHeight = 40;
inline constexpr int kBannerLabelX = 30;
inline constexpr int kBannerStopWidth = 66;
inline constexpr int kBannerStopHeight = 28;
inline constexpr int kBannerStopMargin = 12;
// Gap between the top of the work area and the banner's top edge.
inline constexpr int kBannerTopGap = 12;
inline constexpr std::chrono::milliseconds kBannerHideAfter{8000};
// How long an action waits for the banner to come up before it is refused.
inline constexpr std::chrono::milliseconds kBannerShowWait{5000};

// The banner's width for a label of that many pixels: 330, or wider when the label needs it
// (fonts differ, and a clipped "Tolvin agent is using your com..." says less than it should).
int bannerWidth(int labelWidth);
// Where the Stop button starts, for a banner of that width.
int bannerStopX(int width);

// Top left of a banner `width` wide in root pixels: centred on the monitor, its top edge 12
// pixels below the top of the work area on that monitor (below a panel), or of the monitor
// itself when the work area does not meet it.
std::pair<int, int> bannerOrigin(PixelBox monitor, PixelBox workArea, int width = kBannerWidth);

// The drawing side of the banner: the GTK window in the application, a recorder in tests.
class BannerSurface {
 public:
  struct Screen {
    PixelBox monitor;   // the primary monitor
    PixelBox workArea;  // the work area, in the same root pixels
  };
  virtual ~BannerSurface() = default;
  // None when there is no screen to show on.
  virtual std::optional<Screen> screen() = 0;
  virtual int width() = 0;
  virtual void moveTo(int x, int y) = 0;
  // Above the other windows, without taking focus from anyone.
  virtual void present() = 0;
  virtual void hide() = 0;
};

// Runs `work` once, on the main thread, after the delay.
using ScheduleAfter = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// When the banner shows, where, and when it hides again. Main thread only.
class BannerController {
 public:
  BannerController(BannerSurface& surface, ScheduleAfter after);

  // Places and presents the banner, and restarts the hide timer: it hides 8 s after the last
  // show.
  void show();
  // The Stop button: runs `onStop`, then hides at once. A pending hide timer still fires;
  // hiding a hidden banner changes nothing.
  void stop(const std::function<void()>& onStop);

 private:
  struct State {
    BannerSurface& surface;
    unsigned shows = 0;  // the hide timer of an earlier show finds a later count and does nothing
  };
  // Timers hold it weakly: one that fires after the controller is gone does nothing.
  std::shared_ptr<State> state_;
  ScheduleAfter after_;
};

}  // namespace tolvin
