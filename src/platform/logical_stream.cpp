#include "platform/logical_stream.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"

namespace tolvin {
namespace {

// Past a whole point by less than anything the desktop shows, so that dropping the fraction
// leaves that point.
constexpr double kPastWholePoint = 0.01;

}  // namespace

std::optional<Rect> LogicalStream::pointArea() const {
  // A portal that did not say the area's size leaves the stream's own as the point space.
  if (unit_ == MotionUnit::kStreamPixels || area_.width <= 0 || area_.height <= 0) {
    return std::nullopt;
  }
  return area_;
}

std::optional<Rect> LogicalStream::logicalFrame() {
  if (const auto area = pointArea()) return Rect{0, 0, area->width, area->height};
  return pixels_.logicalFrame();
}

std::optional<Point> LogicalStream::inPoints(std::optional<Point> at) {
  const std::optional<Rect> size = pixels_.logicalFrame();
  const std::optional<Rect> area = pointArea();
  if (!at || !size || size->width <= 0 || size->height <= 0 || !area) return at;
  return Point{at->x * area->width / size->width, at->y * area->height / size->height};
}

std::optional<Point> LogicalStream::cursor() {
  return inPoints(pixels_.cursor());
}

std::optional<Point> LogicalStream::cursorAfter(std::chrono::steady_clock::time_point since,
                                                std::chrono::milliseconds limit) {
  return inPoints(pixels_.cursorAfter(since, limit));
}

void StreamPixelInput::pointerMotionAbsolute(Point at) {
  const bool checked = area_.width > 0 && area_.height > 0;
  if (!checked || (at.x < area_.width && at.y < area_.height)) {
    desktop_.pointerMotionAbsolute(at);
    return;
  }
  const std::optional<Rect> frame = pixels_.logicalFrame();
  if (!frame || frame->width <= 0 || frame->height <= 0) {
    throw tolvinError(8,
                      "The desktop has not shown the screen yet, so Tolvin cannot tell where "
                      "that point is; the pointer was not moved.");
  }
  // The portal takes coordinates below the area's size. The desktop divides the stream's
  // pixels by the monitor's scale (the area's points per pixel), and a relative move ends on a
  // whole point (mutter drops the rest): the target's nearest one, reached by whole points from
  // a point a little past a whole one before it.
  const auto split = [](double target, double limit, double pointsPerPixel) {
    if (target < limit) return std::pair{target, 0.0};
    const double nearest = std::round(target * pointsPerPixel);
    const double by = std::ceil(nearest - (limit - 1) * pointsPerPixel);
    return std::pair{(nearest - by + kPastWholePoint) / pointsPerPixel, by};
  };
  const auto [x, byX] = split(at.x, area_.width, area_.width / frame->width);
  const auto [y, byY] = split(at.y, area_.height, area_.height / frame->height);
  desktop_.pointerMotionAbsolute({x, y});
  desktop_.pointerMotionRelative({byX, byY});
}

void readyNewSession(FrameSource& frames, RemoteInput& input,
                     std::chrono::milliseconds firstFrame) {
  try {
    // Any frame will do: the stream starts with the session.
    frames.frameAfter(std::chrono::steady_clock::time_point::min(), firstFrame);
    frames.release();
  } catch (const Error&) {
    // Frames this process cannot read: the first screenshot says so; input still works.
  }
  if (frames.cursorElsewhere()) {
    // The pointer is on another monitor, or hidden while the desktop has none: a move of
    // nothing makes it where it is. Once made, a pointer the desktop hid shows, and is readied
    // as any; one on another monitor stays there.
    bool shown = false;
    for (int attempt = 0; attempt < kReadyAttempts && !shown; ++attempt) {
      const auto sent = std::chrono::steady_clock::now();
      input.pointerMotionRelative({0, 0});
      shown = frames.cursorAfter(sent, kReadyWait).has_value();
    }
    if (!shown) return;
  }
  const std::optional<Rect> frame = frames.logicalFrame();
  std::optional<Point> at = frames.cursor();
  if (!at) {
    if (!frame) return;
    at = Point{frame->x + frame->width / 2, frame->y + frame->height / 2};
  }
  // A step aside that stays on the screen.
  const bool roomRight = !frame || at->x + kReadyStep <= frame->x + frame->width - 1;
  const Point aside{roomRight ? at->x + kReadyStep : at->x - kReadyStep, at->y};
  const auto arrived = [&](const std::optional<Point>& seen) {
    return seen && std::abs(seen->x - aside.x) <= 1 && std::abs(seen->y - aside.y) <= 1;
  };
  // The first move makes the pointer. Until the desktop has made it, moves are lost: the step
  // aside is sent again until the stream's cursor shows it arrived (a stream without cursor
  // metadata never does, and has it sent kReadyAttempts times).
  input.pointerMotionAbsolute(*at);
  for (int attempt = 0; attempt < kReadyAttempts; ++attempt) {
    const auto sent = std::chrono::steady_clock::now();
    input.pointerMotionAbsolute(aside);
    if (arrived(frames.cursorAfter(sent, kReadyWait))) break;
  }
  // The move after lets the pointer enter the window under it.
  input.pointerMotionAbsolute(*at);
}

}  // namespace tolvin
