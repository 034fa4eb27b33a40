#include "platform/screen_space.h"

#include <algorithm>
#include <cmath>

namespace tolvin {

std::optional<PixelBox> primaryMonitor(const std::vector<MonitorBox>& monitors) {
  const auto usable = [](const MonitorBox& m) { return m.box.width > 0 && m.box.height > 0; };
  for (const MonitorBox& m : monitors) {
    if (m.primary && usable(m)) return m.box;
  }
  for (const MonitorBox& m : monitors) {
    if (usable(m)) return m.box;
  }
  return std::nullopt;
}

std::optional<std::pair<int, int>> ScreenSpace::toRoot(Point p) const {
  const double x = std::round(p.x * factor_) + monitor_.x;
  const double y = std::round(p.y * factor_) + monitor_.y;
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  // X coordinates are 16-bit.
  return std::pair{int(std::clamp(x, -32768.0, 32767.0)), int(std::clamp(y, -32768.0, 32767.0))};
}

Point ScreenSpace::fromRoot(int x, int y) const {
  return {(x - monitor_.x) / factor_, (y - monitor_.y) / factor_};
}

Rect ScreenSpace::frame() const {
  return {0, 0, monitor_.width / factor_, monitor_.height / factor_};
}

Rect ScreenSpace::within(PixelBox area) const {
  const int left = std::max(area.x, monitor_.x);
  const int top = std::max(area.y, monitor_.y);
  const int right = std::min(area.x + area.width, monitor_.x + monitor_.width);
  const int bottom = std::min(area.y + area.height, monitor_.y + monitor_.height);
  if (right <= left || bottom <= top) return frame();
  return {(left - monitor_.x) / factor_, (top - monitor_.y) / factor_, (right - left) / factor_,
          (bottom - top) / factor_};
}

}  // namespace tolvin
