#include "web/window_frame.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "core/text.h"

namespace tolvin {

namespace {

constexpr int kFarthest = 100000;

}  // namespace

std::string formatWindowFrame(const WindowFrame& frame) {
  return std::to_string(frame.x) + " " + std::to_string(frame.y) + " " +
         std::to_string(frame.width) + " " + std::to_string(frame.height) + "\n";
}

std::optional<WindowFrame> parseWindowFrame(std::string_view text) {
  const auto pieces = split(trimWhitespace(text), " ", /*dropEmpty=*/false);
  if (pieces.size() != 4) return std::nullopt;
  int values[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string& p = pieces[i];
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), values[i]);
    if (p.empty() || ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
    if (std::abs(static_cast<long>(values[i])) > kFarthest) return std::nullopt;
  }
  return WindowFrame{values[0], values[1], std::max(values[2], kMainWindowMinWidth),
                     std::max(values[3], kMainWindowMinHeight)};
}

}  // namespace tolvin
