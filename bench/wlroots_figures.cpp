// The wlroots backend's figures on a private sway desktop (headless, the compositor's own
// protocols), beside the X11 backend on the X display this process was given, both showing
// the witness window:
//   - a screenshot (grab, downscale, JPEG) on each, median over the runs, and its grab alone;
//   - 200 characters of mixed scripts typed, then a click: how long the typing took, and from
//     the witness showing the whole text to it seeing the click.
// Usage: wlroots_figures [runs]   (bench/wlroots_figures.sh starts the X display)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/screen.h"
#include "core/sleeper.h"
#include "platform/linux/wayland_desktop.h"
#include "platform/linux/wlroots_session.h"
#include "support/sway_desktop.h"
#include "witness_figures.h"

namespace {

using namespace tolvin;

// `unit` (UTF-8) repeated to `characters` code points.
std::string repeatedTo(const std::string& unit, int characters) {
  std::string out;
  for (std::size_t i = 0;; ++i) {
    const char byte = unit[i % unit.size()];
    const bool starts = (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    if (starts && characters-- == 0) return out;
    out += byte;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;

  const bench::CaptureFigures x11 = bench::x11CaptureFigures(runs);

  testing::SwayDesktop desktop;
  // Our own connections reach the compositor by its socket's path.
  for (const char* name : {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
    ::setenv(name, bench::valueOf(desktop.environment(), name).c_str(), 1);
  }
  const auto witness = desktop.witness();
  WaylandDesktop wayland(startWlrootsSession, std::make_unique<WlrootsKeymap>());
  tolvin::Screen screen(wayland.display(), RealSleeper::shared(), DesktopSession::wayland);
  const auto start = bench::FiguresClock::now();
  screen.capture(std::nullopt);  // starts the session
  const double firstMs = bench::msSince(start);
  const bench::CaptureFigures wlroots = bench::captureFigures(wayland.display(), screen, runs);

  // After an input, as the agent takes most screenshots: a pointer move (which changes
  // nothing on the copied screen), the agent's settle of a quarter second, then the
  // screenshot, which then asks the compositor for a copy made after the move.
  std::vector<double> afterInput;
  for (int i = 0; i < runs; ++i) {
    wayland.display().postMouse({MouseEventType::kMoved, {1500.0 + i % 2, 500}});
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto began = bench::FiguresClock::now();
    screen.capture(std::nullopt);
    afterInput.push_back(bench::msSince(began));
  }
  std::sort(afterInput.begin(), afterInput.end());
  const double afterInputMs = afterInput[afterInput.size() / 2];

  const std::string text = repeatedTo("Tolvin é 漢字 🙂 ", 200);
  const auto typed = bench::typeThenClick(screen, *witness, text);

  std::printf("screenshot, X11 on Xvfb 1920x1080:   %.1f ms, grab alone %.1f ms (median of %d)\n",
              x11.captureMs, x11.grabMs, runs);
  std::printf("screenshot, wlroots (sway headless): %.1f ms, grab alone %.1f ms (median of %d)\n",
              wlroots.captureMs, wlroots.grabMs, runs);
  std::printf("  %.2fx X11; the first, which starts the session: %.1f ms\n",
              wlroots.captureMs / x11.captureMs, firstMs);
  std::printf("  both screens showed the witness window\n");
  std::printf("  after a pointer move and a quarter second: %.1f ms (median of %d)\n", afterInputMs,
              runs);
  std::printf("200 characters of mixed text (\"Tolvin é 漢字 🙂 \" repeated):\n");
  std::printf("  typing took %.0f ms; the witness showed the whole text %.0f ms after it began%s\n",
              typed.typingMs, typed.textSeenMs, typed.textSeen ? "" : " (never seen)");
  std::printf("  then a click: seen %.0f ms after the text%s\n", typed.clickMs,
              typed.clicked ? "" : " (never seen)");
  return 0;
}
