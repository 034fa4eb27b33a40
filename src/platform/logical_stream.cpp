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
    frames.release();
  } catch (const Error&) {
    // Frames this process cannot read: the first screenshot says so; input still works.
  }
  std::optional<Point> at = frames.cursor();
  if (!at) {
    const std::optional<Rect> frame = frames.logicalFrame();
    if (!frame) return;
    at = Point{frame->x + frame->width / 2, frame->y + frame->height / 2};
  }
  // The first move makes the pointer; a point's step aside and back is the move after it.
  input.pointerMotionAbsolute(*at);
  input.pointerMotionAbsolute({at->x + 1, at->y});
  input.pointerMotionAbsolute(*at);
}

}  // namespace tolvin
