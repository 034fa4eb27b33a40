#include "agent/screen.h"

#include <algorithm>
#include <chrono>

#include "agent/access_errors.h"
#include "agent/capture.h"
#include "agent/key_table.h"
#include "core/base64.h"
#include "core/error.h"
#include "core/sleeper.h"
#include "core/text.h"

namespace tolvin {

using namespace std::chrono_literals;

Point Screen::point(const std::optional<std::vector<double>>& coordinate) const {
  if (coordinate && coordinate->size() == 2) {
    return {(*coordinate)[0] * scale, (*coordinate)[1] * scale};
  }
  return display_.pointer();
}

void Screen::mouse(MouseEventType type, Point at, int button, int clicks, std::uint64_t flags) {
  display_.postMouse({type, at, button, clicks, flags});
}

void Screen::click(Point at, int button, int count, std::uint64_t flags) {
  mouse(MouseEventType::kMoved, at);
  const auto [down, up] =
      button == 1   ? std::pair{MouseEventType::kRightDown, MouseEventType::kRightUp}
      : button == 2 ? std::pair{MouseEventType::kOtherDown, MouseEventType::kOtherUp}
                    : std::pair{MouseEventType::kLeftDown, MouseEventType::kLeftUp};
  for (int i = 1; i <= std::max(count, 1); ++i) {
    mouse(down, at, button, i, flags);
    mouse(up, at, button, i, flags);
    sleeper_.sleep(60ms);
  }
}

void Screen::type(const std::string& text) {
  const auto pieces = chunked(text, 20);
  // More than 500 pieces of 20 means more than 10000 characters.
  if (pieces.size() > kMaxTypedCharacters / 20) {
    throw tolvinError(8, "That text is too long to type at once (at most " +
                             std::to_string(kMaxTypedCharacters) + " characters).");
  }
  // Whatever typing borrows from the keyboard is given back, also when posting fails.
  struct EndText {
    Display& display;
    ~EndText() { display.endText(); }
  } end{display_};
  if (!pieces.empty()) display_.beginText(text);
  for (const auto& piece : pieces) {
    display_.postText(piece);
    sleeper_.sleep(20ms);
  }
}

void Screen::key(const std::string& combination, std::int64_t repeatCount) {
  const auto read = readKeyCombination(combination);
  if (!read) throw tolvinError(2, "Unknown key ", QuotedInput{combination});
  const std::int64_t times = std::clamp<std::int64_t>(repeatCount, 1, kMaxKeyRepeat);
  for (std::int64_t i = 0; i < times; ++i) {
    display_.postKey({read->keysym, true, read->flags});
    display_.postKey({read->keysym, false, read->flags});
    sleeper_.sleep(40ms);
  }
}

std::uint64_t Screen::flags(const std::vector<std::string>& names) {
  return modifierFlags(names);
}

void Screen::scroll(Point at, const std::string& direction, std::int64_t amount) {
  mouse(MouseEventType::kMoved, at);
  const int lines = int(3 * std::clamp<std::int64_t>(amount, 1, kMaxScrollSteps));
  if (direction == "up") {
    display_.postScroll(lines, 0);
  } else if (direction == "down") {
    display_.postScroll(-lines, 0);
  } else if (direction == "left") {
    display_.postScroll(0, lines);
  } else {
    display_.postScroll(0, -lines);
  }
}

Screen::Picture Screen::capture(const std::optional<std::vector<double>>& region) {
  // The screen's memory goes back once the picture is encoded, however the capture ends.
  struct ReleaseGrab {
    Display& display;
    ~ReleaseGrab() { display.releaseGrab(); }
  } const release{display_};
  const Pixels* pixels = display_.grab();
  if (!pixels || pixels->width <= 0 || pixels->height <= 0) {
    throw screenAccessMissing(session_);
  }
  // A region is of the last full screenshot's picture, which must still be the screen's.
  if (!region) {
    display_.screenshotTaken();
  } else if (region->size() == 4) {
    display_.checkScreenshotShown();
  }
  const std::optional<Rect> frame = display_.frame();
  const double pointsWide = frame && frame->width > 0 ? frame->width : double(pixels->width);
  const PixelRect whole{0, 0, pixels->width, pixels->height};
  const PixelRect crop =
      region ? cropRect(*region, scale, pixels->width / pointsWide, pixels->width, pixels->height)
                   .value_or(whole)
             : whole;
  const OutputSize size = outputSize(crop.width, crop.height);
  if (!region) scale = pointsWide / size.width;
  return {base64Encode(encodePicture(*pixels, crop, size, 70)), size.width, size.height};
}

}  // namespace tolvin
