/*
 * Chooses the monitor the agent works on and converts between its points and root pixels. Going to
 * the root, a point is scaled by factor_, rounded and then shifted by the monitor's top left; the
 * way back subtracts first and divides after. factor_ must not be zero, since three of the methods
 * divide by it.
 */
#include "platform/screen_space.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

std::optional<std::size_t> originOutput(const std::vector<PixelBox>& outputs) {
  std::optional<std::size_t> best;
  // Compared exactly: squared distances of int coordinates, in 64 bits.
  const auto distance = [](const PixelBox& b) {
    // Widening one operand makes the whole product 64-bit: 50000 * 50000 would overflow an int.
    return std::int64_t(b.x) * b.x + std::int64_t(b.y) * b.y;
  };
  // Outputs at (0, 1080) and (1080, 0) are equally near, so the second wins by its smaller y.
  const auto before = [&](const PixelBox& a, const PixelBox& b) {
    if (distance(a) != distance(b)) return distance(a) < distance(b);
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  };
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].width <= 0 || outputs[i].height <= 0) continue;
    if (!best || before(outputs[i], outputs[*best])) best = i;
  }
  return best;
}

std::string noOriginOutput(const std::vector<PixelBox>& outputs) {
  if (outputs.empty()) {
    return "The Wayland compositor has no output turned on, so there is no screen to see or "
           "point at: turn a monitor on (or enable one in the compositor's output settings).";
  }
  return "The Wayland compositor has not given any of its " + std::to_string(outputs.size()) +
         " outputs a size yet; try again in a moment.";
}

std::optional<std::pair<int, int>> ScreenSpace::toRoot(Point p) const {
  // With factor 2 and the monitor at x 1920, point 10.3 scales to 20.6, rounds to 21 and lands on
  // 1941.
  const double x = std::round(p.x * factor_) + monitor_.x;
  const double y = std::round(p.y * factor_) + monitor_.y;
  // Tested before the clamp, which would turn an infinity into an edge and let NaN through to the
  // int conversion, where it is undefined.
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
  // Boxes that only share an edge have no area in common and count as not meeting.
  if (right <= left || bottom <= top) return frame();
  return {(left - monitor_.x) / factor_, (top - monitor_.y) / factor_, (right - left) / factor_,
          (bottom - top) / factor_};
}

}  // namespace tolvin
