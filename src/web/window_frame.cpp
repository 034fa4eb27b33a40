#include "web/window_frame.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "core/text.h"

namespace tolvin {

namespace {

constexpr int kFarthest = 100000;

bool usable(const PixelBox& box) {
  return box.width > 0 && box.height > 0;
}

// How much of the frame the monitors show. Monitors may overlap (mirrored outputs): the frame
// is cut into cells along every monitor edge, and each cell counts once.
long long shownArea(const WindowFrame& frame, const std::vector<MonitorArea>& monitors) {
  const long long left = frame.x, top = frame.y;
  const long long right = left + frame.width, bottom = top + frame.height;
  std::vector<long long> xs{left, right}, ys{top, bottom};
  for (const MonitorArea& m : monitors) {
    for (const long long x : {m.geometry.x, m.geometry.x + m.geometry.width}) {
      xs.push_back(std::clamp(x, left, right));
    }
    for (const long long y : {m.geometry.y, m.geometry.y + m.geometry.height}) {
      ys.push_back(std::clamp(y, top, bottom));
    }
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  long long shown = 0;
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
      const bool onAMonitor = std::any_of(monitors.begin(), monitors.end(), [&](const auto& m) {
        const PixelBox& g = m.geometry;
        return usable(g) && g.x <= xs[i] && xs[i + 1] <= static_cast<long long>(g.x) + g.width &&
               g.y <= ys[j] && ys[j + 1] <= static_cast<long long>(g.y) + g.height;
      });
      if (onAMonitor) shown += (xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j]);
    }
  }
  return shown;
}

}  // namespace

std::optional<WindowFrame> placeMainWindow(const std::optional<WindowFrame>& saved,
                                           const std::vector<MonitorArea>& monitors) {
  if (saved && saved->width > 0 && saved->height > 0 &&
      2 * shownArea(*saved, monitors) >=
          static_cast<long long>(saved->width) * static_cast<long long>(saved->height)) {
    return saved;
  }
  std::vector<MonitorBox> boxes;
  for (const MonitorArea& m : monitors) boxes.push_back({m.geometry, m.primary});
  const auto primary = primaryMonitor(boxes);
  if (!primary) return std::nullopt;
  const auto chosen = std::find_if(monitors.begin(), monitors.end(),
                                   [&](const MonitorArea& m) { return m.geometry == *primary; });
  // A window manager that publishes no work area leaves the whole monitor to windows.
  const PixelBox area = usable(chosen->workArea) ? chosen->workArea : *primary;
  const int width = std::min(saved ? saved->width : kMainWindowWidth, area.width);
  const int height = std::min(saved ? saved->height : kMainWindowHeight, area.height);
  return WindowFrame{area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width,
                     height};
}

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
