#include "agent/banner_controller.h"

#include <algorithm>

namespace tolvin {

namespace {
constexpr int kLabelGap = 12;  // between the label and the Stop button
}  // namespace

int bannerWidth(int labelWidth) {
  return std::max(kBannerWidth,
                  kBannerLabelX + labelWidth + kLabelGap + kBannerStopWidth + kBannerStopMargin);
}

int bannerStopX(int width) {
  return width - kBannerStopMargin - kBannerStopWidth;
}

std::pair<int, int> bannerOrigin(PixelBox monitor, PixelBox workArea, int width) {
  const Rect visible = ScreenSpace(monitor, 1.0).within(workArea);
  // The centre of an odd width is a half pixel: the left one.
  const int x = monitor.x + monitor.width / 2 - width / 2;
  const int y = monitor.y + int(visible.y) + kBannerTopGap;
  return {x, y};
}

BannerController::BannerController(BannerSurface& surface, ScheduleAfter after)
    : state_(std::make_shared<State>(State{surface})), after_(std::move(after)) {}

void BannerController::show() {
  BannerSurface& surface = state_->surface;
  // Recomputed every time: the banner follows a change of monitors or panels.
  if (const auto screen = surface.screen()) {
    const auto [x, y] = bannerOrigin(screen->monitor, screen->workArea, surface.width());
    surface.moveTo(x, y);
  }
  surface.present();
  const unsigned show = ++state_->shows;
  after_(kBannerHideAfter, [weak = std::weak_ptr<State>(state_), show] {
    const auto state = weak.lock();
    if (state && state->shows == show) state->surface.hide();
  });
}

void BannerController::stop(const std::function<void()>& onStop) {
  onStop();
  state_->surface.hide();
}

}  // namespace tolvin
