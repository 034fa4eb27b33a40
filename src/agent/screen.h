#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_session.h"
#include "platform/display.h"

namespace tolvin {

class Sleeper;

// The agent's hands: maps the service's coordinates (pixels of the last full screenshot) to
// screen points and posts synthetic input. Runs on the poll thread only.
class Screen {
 public:
  // Bounds that keep one action from holding the poll thread for long (Stop cannot interrupt
  // a running action).
  static constexpr std::int64_t kMaxKeyRepeat = 100;
  static constexpr std::int64_t kMaxScrollSteps = 1000;
  static constexpr std::size_t kMaxTypedCharacters = 10000;

  // `session` words the error of a screen that cannot be read.
  Screen(Display& display, Sleeper& sleeper, DesktopSession session = DesktopSession::x11)
      : display_(display), sleeper_(sleeper), session_(session) {}

  double scale = 1.0;  // screen points per pixel of the last full screenshot

  Point point(const std::optional<std::vector<double>>& coordinate) const;
  void mouse(MouseEventType type, Point at, int button = 0, int clicks = 1,
             std::uint64_t flags = 0);
  void click(Point at, int button, int count = 1, std::uint64_t flags = 0);
  void type(const std::string& text);
  // Throws code 2 for a combination whose last name is not a key.
  void key(const std::string& combination, std::int64_t repeatCount);
  static std::uint64_t flags(const std::vector<std::string>& names);
  void scroll(Point at, const std::string& direction, std::int64_t amount);
  // A JPEG picture of the main screen, or of a region of the last full screenshot, at most
  // 1280 pixels wide, as Base64 text. A full screenshot (no region) sets `scale`.
  struct Picture {
    std::string base64;
    int width = 0, height = 0;
  };
  Picture capture(const std::optional<std::vector<double>>& region);

  // The pointer, in top-left screen points.
  Point mouseLocation() const { return display_.pointer(); }

 private:
  Display& display_;
  Sleeper& sleeper_;
  DesktopSession session_;
};

}  // namespace tolvin
