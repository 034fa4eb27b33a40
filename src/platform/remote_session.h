#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/error.h"
#include "platform/display.h"

namespace tolvin {

// Input sent through a desktop's remote-control session (on Wayland: the portal's Notify*
// calls). Points are the stream's logical points, its top left the origin.
class RemoteInput {
 public:
  virtual ~RemoteInput() = default;
  virtual void pointerMotionAbsolute(Point at) = 0;
  // Moves the pointer by `by`, in the desktop's layout points, from wherever it is. Throws an
  // Error where the desktop has no such motion.
  virtual void pointerMotionRelative(Point by) {
    (void)by;
    throw tolvinError(8, "This desktop cannot move the pointer by an amount.");
  }
  // Linux input event codes (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE).
  virtual void pointerButton(int evdevButton, bool pressed) = 0;
  // Wheel steps: axis 0 vertical, 1 horizontal; positive is down or right.
  virtual void pointerAxisDiscrete(int axis, int steps) = 0;
  virtual void keyboardKeysym(std::uint32_t keysym, bool pressed) = 0;
  // A key of the desktop's keymap by its Linux input event code. Throws an Error where the
  // desktop presses keys only for keysyms.
  virtual void keyboardKeycode(int evdevKeycode, bool pressed) {
    (void)evdevKeycode;
    (void)pressed;
    throw tolvinError(8, "This desktop cannot press keys by their code.");
  }
  // The keysyms a text is about to type, in order: a session with a keymap of its own may
  // give them keys at once instead of one at a time.
  virtual void keysymsComing(const std::vector<std::uint32_t>& keysyms) { (void)keysyms; }
  // Lets go of every button and key pressed through it and not released yet.
  virtual void releaseHeld() {}
  // An action's input comes next: a session whose devices the desktop may have changed since
  // the last action makes them its own again before they are used.
  virtual void actionBegins() {}
};

// The screen as a session's video stream shows it.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The stream's size in logical points: the agent's point space. None before the first frame
  // told it.
  virtual std::optional<Rect> logicalFrame() = 0;
  // The newest frame produced at or after `after`, waiting at most `limit` for one; when none
  // came in time, the newest frame if the source knows it is still the screen (a stream that
  // sends frames only on a change), else null (null too when there has been none at all).
  // Valid until the next call.
  virtual const Pixels* frameAfter(std::chrono::steady_clock::time_point after,
                                   std::chrono::milliseconds limit) = 0;
  // The frame frameAfter handed out is no longer read: what it held may go back to the desktop.
  virtual void release() {}
  // The frame frameAfter handed out last is a full screenshot's: later input's points are those
  // of the screen it shows (Display::screenshotTaken).
  virtual void screenshotTaken() {}
  // Throws when the frame frameAfter handed out last is not of the screen the last full
  // screenshot showed, as it was then (Display::checkScreenshotShown).
  virtual void checkScreenshotShown() {}
  // The pointer as the stream's cursor metadata last showed it, in logical points.
  virtual std::optional<Point> cursor() = 0;
  // The stream's newest cursor metadata says the pointer is not on it: on another monitor, or
  // hidden (a desktop without a pointer of its own yet). cursor() still tells where it was.
  virtual bool cursorElsewhere() { return false; }
  // The pointer as cursor metadata showed it at or after `since`, waiting at most `limit` for
  // some; none when none came. A stream whose cursor is always current: cursor().
  virtual std::optional<Point> cursorAfter(std::chrono::steady_clock::time_point since,
                                           std::chrono::milliseconds limit) {
    (void)since;
    (void)limit;
    return cursor();
  }
};

// One remote-control session with the desktop: what the person granted, the input and the
// frames. Ended once the desktop or the person stopped it; a new one is then needed.
class RemoteSession {
 public:
  virtual ~RemoteSession() = default;
  virtual bool ended() const = 0;
  virtual bool hasKeyboard() const = 0;
  virtual bool hasPointer() const = 0;
  virtual RemoteInput& input() = 0;
  // Null when the session has no screen stream.
  virtual FrameSource* frames() = 0;
  // The process is about to end: lets go of whatever its input holds, so nothing stays
  // pressed on the desktop, and ends the session. Bounded.
  virtual void finish() {}
};

}  // namespace tolvin
