#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvin {

// Points are in screen points with the origin at the top left of the main screen (on X, the
// primary monitor), wherever that screen sits among the others: screenshots show that screen.
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// Mouse event kinds, numbered as the service's protocol documents them.
enum class MouseEventType : int {
  kLeftDown = 1,
  kLeftUp = 2,
  kRightDown = 3,
  kRightUp = 4,
  kMoved = 5,
  kLeftDragged = 6,
  kOtherDown = 25,
  kOtherUp = 26,
};

// Modifier flags.
inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;
inline constexpr std::uint64_t kCommandFlag = 0x100000;

struct MouseEvent {
  MouseEventType type;
  Point at;
  int button = 0;  // left 0, right 1, centre 2
  int clickState = 1;
  std::uint64_t flags = 0;
  bool operator==(const MouseEvent&) const = default;
};

struct KeyEvent {
  unsigned long keysym;
  bool down;
  std::uint64_t flags = 0;
  bool operator==(const KeyEvent&) const = default;
};

// The main screen's pixels, 4 bytes per pixel in B, G, R, X order, rows top to bottom.
struct Pixels {
  int width = 0, height = 0;
  std::size_t stride = 0;  // bytes per row
  std::vector<std::uint8_t> data;
  // When set, the pixels are read from here (memory shared with the display) instead.
  const std::uint8_t* view = nullptr;
  const std::uint8_t* bytes() const { return view != nullptr ? view : data.data(); }
};

// Synthetic input and the screen, as the display system offers them.
class Display {
 public:
  virtual ~Display() = default;
  virtual void postMouse(const MouseEvent& event) = 0;
  virtual void postKey(const KeyEvent& event) = 0;
  // Starts typing a text, given whole, which postText then types in pieces: whatever the
  // keyboard lacks for all of it can be borrowed at once.
  virtual void beginText(std::string_view utf8) = 0;
  // Types a piece of text as key presses, whatever keys the keyboard has.
  virtual void postText(std::string_view utf8) = 0;
  // Ends a run of postText: gives back whatever the typing borrowed from the keyboard.
  virtual void endText() = 0;
  // Wheel movement in lines: positive is up or left; three lines make one wheel click.
  virtual void postScroll(int verticalLines, int horizontalLines) = 0;
  virtual Point pointer() = 0;
  // The main screen in points (its top left is the origin), whole and without panels; none
  // when there is no screen.
  virtual std::optional<Rect> frame() = 0;
  virtual std::optional<Rect> visibleFrame() = 0;
  // Pixels of the main screen, or null when the screen cannot be read. They stay valid
  // until the next grab (the buffer is reused: a screen's worth of memory is not cheap).
  virtual const Pixels* grab() = 0;
  // The pixels grab gave are no longer read: the memory they lie in may be given back.
  virtual void releaseGrab() {}
  // The pixels grab gave last are a full screenshot's: later input's points are those of the
  // screen they show.
  virtual void screenshotTaken() {}
  // Throws when the pixels grab gave last are not of the screen the last full screenshot
  // showed, as it was then (a monitor scaled, turned, resized or unplugged since): a region of
  // that screenshot would name another part of them.
  virtual void checkScreenshotShown() {}
  // Lets go of every button and key posted down and not up yet (an action that failed
  // part-way). Never throws.
  virtual void releaseHeld() {}
};

}  // namespace tolvin
