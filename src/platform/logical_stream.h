#pragma once

#include <chrono>
#include <optional>

#include "platform/remote_session.h"

namespace tolvin {

// A session's frames in the agent's point space: a stream reports its size and cursor in its
// own pixels, while the desktop places input in the logical points of the area the stream
// shows (more pixels than points on a scaled monitor). The frames themselves stay in pixels.
class LogicalStream final : public FrameSource {
 public:
  // `area`: the part of the desktop the stream shows, in logical points.
  LogicalStream(FrameSource& pixels, Rect area) : pixels_(pixels), area_(area) {}

  // The area's size, its top left the origin.
  std::optional<Rect> logicalFrame() override;
  const Pixels* frameAfter(std::chrono::steady_clock::time_point after,
                           std::chrono::milliseconds limit) override {
    return pixels_.frameAfter(after, limit);
  }
  void release() override { pixels_.release(); }
  std::optional<Point> cursor() override;

 private:
  FrameSource& pixels_;
  Rect area_;
};

// Makes a session just started ready for its first command. A desktop may create the
// session's virtual pointer only at its first input, and let the pointer enter a window only
// at the move after that: a move where the pointer already is (the stream's cursor, else the
// screen's centre) does both without moving anything the person sees, so the first click
// lands. Waits at most `firstFrame` for the stream's first frame, which also tells the cursor.
void readyNewSession(FrameSource& frames, RemoteInput& input, std::chrono::milliseconds firstFrame);

}  // namespace tolvin
