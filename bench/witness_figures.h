#pragma once

// What the Wayland backends' figures measure alike, with the witness window
// (tests/support/wayland_witness.py): a screenshot's median, the X11 one on the X display this
// process was given with the same picture, and a text typed then a click.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "agent/screen.h"
#include "core/args.h"
#include "core/sleeper.h"
#include "platform/display.h"
#include "platform/linux/x11_desktop.h"
#include "platform/subprocess.h"
#include "support/test_window.h"
#include "support/witness_events.h"

namespace tolvin::bench {

using FiguresClock = std::chrono::steady_clock;

inline double msSince(FiguresClock::time_point start) {
  return std::chrono::duration<double, std::milli>(FiguresClock::now() - start).count();
}

inline std::string witnessScript() {
  return std::string(TOLVIN_TESTS_DIR) + "/support/wayland_witness.py";
}

using testing::valueOf;

template <typename Call>
double medianMs(int runs, const Call& call) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = FiguresClock::now();
    call();
    ms.push_back(msSince(start));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

struct CaptureFigures {
  double captureMs = -1;  // a screenshot of the whole screen: grab, downscale, JPEG
  double grabMs = -1;     // its grab alone: the display's part
};

// The medians of `runs` of each.
inline CaptureFigures captureFigures(Display& display, tolvin::Screen& screen, int runs) {
  return {medianMs(runs, [&] { screen.capture(std::nullopt); }),
          medianMs(runs, [&] { display.grab(); })};
}

// The X11 backend's on DISPLAY, the witness shown there so that both JPEGs have the same
// picture to do; -1 without an X display.
inline CaptureFigures x11CaptureFigures(int runs) {
  if (std::getenv("DISPLAY") == nullptr) return {};
  const auto shown = testing::TestWindow::running(
      SpawnOptions{.executable = "/usr/bin/python3",
                   .args = {witnessScript()},
                   .environment = environmentWith({{"GDK_BACKEND", "x11"}})});
  X11Desktop x11(RealSleeper::shared());
  tolvin::Screen screen(x11.display(), RealSleeper::shared());
  screen.capture(std::nullopt);  // the first one opens what the others reuse
  return captureFigures(x11.display(), screen, runs);
}

struct TypeThenClick {
  double typingMs = 0;    // the type call
  double textSeenMs = 0;  // from its start to the witness showing the whole text
  double clickMs = 0;     // from the witness showing the text to it seeing the click
  bool textSeen = false, clicked = false;
};

// Focuses the witness's entry, types `text` into it, then clicks the witness.
inline TypeThenClick typeThenClick(tolvin::Screen& screen, testing::TestWindow& witness,
                                   const std::string& text) {
  screen.click({1500, 150}, 0, 1);
  witness.waitFor([](const std::string& l) { return l.find("\"focus\"") != std::string::npos; });
  witness.clear();
  // The witness's own line (Python's json.dumps), compared as text: the entry reports every
  // change, and parsing each line at each wakeup would be this side's cost, not the desktop's.
  const std::string typed = "{\"event\": \"text\", \"text\": " + Json(text).dump() + "}";
  TypeThenClick out;
  const auto start = FiguresClock::now();
  screen.type(text);
  out.typingMs = msSince(start);
  out.textSeen = !witness.waitFor([&](const std::string& l) { return l == typed; }).empty();
  out.textSeenMs = msSince(start);
  const auto textSeen = FiguresClock::now();
  screen.click({1600, 200}, 0, 1);
  out.clicked =
      !witness
           .waitFor([](const std::string& l) { return l.find("\"press\"") != std::string::npos; })
           .empty();
  out.clickMs = msSince(textSeen);
  return out;
}

}  // namespace tolvin::bench
