#pragma once

#include <chrono>
#include <optional>

#include "platform/remote_session.h"

namespace tolvin {

// The unit of the points a desktop takes for absolute pointer motion on a stream. A stream
// shows more pixels than the area's logical points on a scaled monitor, and desktops differ.
enum class MotionUnit {
  // The logical points of the area the portal says the stream shows, as the portal documents
  // (KDE's kwin adds them to the area's position).
  kAreaPoints,
  // The stream's own pixels: mutter places a point at the monitor's position plus the point
  // divided by the monitor's scale in its logical layout mode (the area is then in logical
  // points, the frames in pixels), and plus the point itself in its physical one.
  kStreamPixels,
};

// A session's frames in the agent's point space, the unit the desktop takes motion in: a stream
// reports its size and cursor in its own pixels, which become the area's points when the
// desktop takes those. The frames themselves stay in pixels.
class LogicalStream final : public FrameSource {
 public:
  // `area`: the part of the desktop the stream shows, in logical points.
  LogicalStream(FrameSource& pixels, Rect area, MotionUnit unit)
      : pixels_(pixels), area_(area), unit_(unit) {}

  // The area's size, its top left the origin; in stream pixels, the stream's own size.
  std::optional<Rect> logicalFrame() override;
  const Pixels* frameAfter(std::chrono::steady_clock::time_point after,
                           std::chrono::milliseconds limit) override {
    return pixels_.frameAfter(after, limit);
  }
  void release() override { pixels_.release(); }
  std::optional<Point> cursor() override;
  std::optional<Point> cursorAfter(std::chrono::steady_clock::time_point since,
                                   std::chrono::milliseconds limit) override;
  bool cursorElsewhere() override { return pixels_.cursorElsewhere(); }

 private:
  // The area, when points are its points; none when they are the stream's pixels.
  std::optional<Rect> pointArea() const;
  std::optional<Point> inPoints(std::optional<Point> pixel);

  FrameSource& pixels_;
  Rect area_;
  MotionUnit unit_;
};

// A session's input for a desktop that takes absolute motion in the stream's pixels while its
// portal takes only points within the area's size (mutter's logical layout mode: a stream of
// 1920 pixels for an area of 1280 points at scale 1.5, and the portal refuses x from 1280 on).
// A point beyond is reached from the farthest point the portal takes, by the rest of the way as
// motion relative to it, in the layout's points. All else goes to the desktop as it is.
class StreamPixelInput final : public RemoteInput {
 public:
  // `pixels`: the stream, which tells its size; `area`: as the portal said it, in points.
  StreamPixelInput(RemoteInput& desktop, FrameSource& pixels, Rect area)
      : desktop_(desktop), pixels_(pixels), area_(area) {}

  // Throws code 8 before moving anything for a point beyond the area while the stream has not
  // told its size yet.
  void pointerMotionAbsolute(Point at) override;
  void pointerMotionRelative(Point by) override { desktop_.pointerMotionRelative(by); }
  void pointerButton(int evdevButton, bool pressed) override {
    desktop_.pointerButton(evdevButton, pressed);
  }
  void pointerAxisDiscrete(int axis, int steps) override {
    desktop_.pointerAxisDiscrete(axis, steps);
  }
  void keyboardKeysym(std::uint32_t keysym, bool pressed) override {
    desktop_.keyboardKeysym(keysym, pressed);
  }
  void keyboardKeycode(int evdevKeycode, bool pressed) override {
    desktop_.keyboardKeycode(evdevKeycode, pressed);
  }
  void keysymsComing(const std::vector<std::uint32_t>& keysyms) override {
    desktop_.keysymsComing(keysyms);
  }
  void releaseHeld() override { desktop_.releaseHeld(); }
  void actionBegins() override { desktop_.actionBegins(); }

 private:
  RemoteInput& desktop_;
  FrameSource& pixels_;
  Rect area_;
};

// Makes a session just started ready for its first command. A desktop may create the
// session's virtual pointer only at its first input, drop the moves that come before it made it
// (mutter makes it on its input thread, a moment later), and let the pointer enter a window only
// at the move after one that arrived: a move where the pointer already is (the stream's cursor,
// else the screen's centre), a step aside until the stream's cursor shows it, and a move back
// do all that and leave the pointer where it was, so the first click lands. A pointer the
// stream says is not on it is made by a move of nothing, and left where it is. Waits at most
// `firstFrame` for the stream's first frame, which also tells the cursor, and kReadyWait for
// each step aside to show.
inline constexpr double kReadyStep = 2;
inline constexpr int kReadyAttempts = 5;
inline constexpr std::chrono::milliseconds kReadyWait{100};
void readyNewSession(FrameSource& frames, RemoteInput& input, std::chrono::milliseconds firstFrame);

}  // namespace tolvin
