#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// "x y width height" and a line feed.
std::string formatWindowFrame(const WindowFrame& frame);
// None unless the text is four integers in that form. A size below the window's minimum is
// raised to it; a place or size beyond any screen (over 100000) gives none.
std::optional<WindowFrame> parseWindowFrame(std::string_view text);

}  // namespace tolvin
