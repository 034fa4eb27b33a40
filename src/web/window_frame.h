#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen_space.h"

namespace tolvin {

// The main window's place and size, as saved between runs.
struct WindowFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowFrame&) const = default;
};

inline constexpr int kMainWindowWidth = 1280;
inline constexpr int kMainWindowHeight = 820;
inline constexpr int kMainWindowMinWidth = 420;
inline constexpr int kMainWindowMinHeight = 480;

// A monitor as the window system reports it, in root window pixels: its whole area and its
// work area (without the desktop's panels).
struct MonitorArea {
  PixelBox geometry;
  PixelBox workArea;
  bool primary = false;
};

// Where the main window opens. The saved frame as it was, where at least half of it lies on
// the connected monitors; otherwise (a monitor was unplugged, the layout changed), or without
// a saved frame, centred in the work area of the primary monitor (else the first one) at the
// saved size, else the default size, shrunk to fit that work area. None without any monitor.
std::optional<WindowFrame> placeMainWindow(const std::optional<WindowFrame>& saved,
                                           const std::vector<MonitorArea>& monitors);

// The most a saved frame's file holds: four numbers, with room to spare. A longer file is not one.
inline constexpr std::size_t kWindowFrameFileLimit = 256;

// "x y width height" and a line feed.
std::string formatWindowFrame(const WindowFrame& frame);
// None unless the text is four integers in that form. A size below the window's minimum is
// raised to it; a place or size beyond any screen (over 100000) gives none.
std::optional<WindowFrame> parseWindowFrame(std::string_view text);

}  // namespace tolvin
