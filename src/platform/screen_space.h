#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/display.h"

namespace tolvin {

// A rectangle in whole units: pixels of the X root window, or points of a Wayland compositor's
// output layout.
struct PixelBox {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelBox&) const = default;
};

struct MonitorBox {
  PixelBox box;
  bool primary = false;
};

// The primary monitor, else the first one listed; none when the list holds no usable monitor.
std::optional<PixelBox> primaryMonitor(const std::vector<MonitorBox>& monitors);

// The output of a layout that names no primary one (a wlroots compositor's) that the agent
// sees and points at: the one whose top left is the layout's origin, else the one whose top
// left is nearest to it, the higher and then the further left of two as near. Outputs without
// a size are passed over; none when no output has one.
std::optional<std::size_t> originOutput(const std::vector<PixelBox>& outputs);

// Why `originOutput` found none, as the agent's errors and `tolvin doctor` say it.
std::string noOriginOutput(const std::vector<PixelBox>& outputs);

// The agent's points: relative to the top left of the primary monitor, in points of `factor`
// pixels each. Screenshots show that monitor, so a point in a picture and a point given to the
// pointer are the same wherever the monitor sits on the root window.
class ScreenSpace {
 public:
  ScreenSpace(PixelBox monitor, double factor) : monitor_(monitor), factor_(factor) {}

  // The root pixel of a point; none for values no screen has.
  std::optional<std::pair<int, int>> toRoot(Point p) const;
  Point fromRoot(int x, int y) const;
  // The monitor itself, in points: its top left is the origin.
  Rect frame() const;
  // The part of `area` (root pixels, such as the work area) on the monitor, in points; the
  // whole monitor when they do not meet.
  Rect within(PixelBox area) const;
  const PixelBox& monitor() const { return monitor_; }

 private:
  PixelBox monitor_;
  double factor_;
};

}  // namespace tolvin
