#include "platform/logical_stream.h"

#include "core/error.h"

namespace tolvin {

std::optional<Rect> LogicalStream::logicalFrame() {
  if (area_.width > 0 && area_.height > 0) return Rect{0, 0, area_.width, area_.height};
  return pixels_.logicalFrame();
}

std::optional<Point> LogicalStream::cursor() {
  const std::optional<Point> at = pixels_.cursor();
  const std::optional<Rect> size = pixels_.logicalFrame();
  if (!at || !size || size->width <= 0 || size->height <= 0 || area_.width <= 0 ||
      area_.height <= 0) {
    return at;
  }
  return Point{at->x * area_.width / size->width, at->y * area_.height / size->height};
}

void readyNewSession(FrameSource& frames, RemoteInput& input,
                     std::chrono::milliseconds firstFrame) {
  try {
    // Any frame will do: the stream starts with the session.
    frames.frameAfter(std::chrono::steady_clock::time_point::min(), firstFrame);
  } catch (const Error&) {
    // Frames this process cannot read: the first screenshot says so; input still works.
  }
  if (const std::optional<Point> cursor = frames.cursor()) {
    input.pointerMotionAbsolute(*cursor);
  } else if (const std::optional<Rect> frame = frames.logicalFrame()) {
    input.pointerMotionAbsolute({frame->x + frame->width / 2, frame->y + frame->height / 2});
  }
}

}  // namespace tolvin
