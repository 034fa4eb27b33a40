// The Wayland backend's figures on a private GNOME Wayland desktop (mutter headless, PipeWire,
// the desktop portal), beside the X11 backend on the X display this process was given:
//   - a screenshot (grab, downscale, JPEG) on each, median over the runs;
//   - 200 characters typed, then a click: from the witness showing the text to it seeing the
//     click;
//   - the backend's idle CPU over 10 s with no command (clock ticks) and the resident memory
//     the session added.
// Usage: wayland_figures [runs]   (bench/wayland_figures.sh starts the X display)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/screen.h"
#include "core/keychain.h"
#include "core/sleeper.h"
#include "platform/linux/portal_session_start.h"
#include "platform/linux/wayland_desktop.h"
#include "platform/linux/wayland_keymap.h"
#include "platform/linux/x11_desktop.h"
#include "resident_memory.h"
#include "support/wayland_desktop.h"

namespace {

using namespace tolvin;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double medianMs(tolvin::Screen& screen, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    screen.capture(std::nullopt);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// This process's user and system clock ticks.
long cpuTicks() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t at = text.rfind(')') + 2;
  std::vector<std::string> fields;
  std::string field;
  for (; at < text.size(); ++at) {
    if (text[at] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[at];
    }
  }
  return std::stol(fields[11]) + std::stol(fields[12]);  // utime, stime
}

std::string valueOf(const std::vector<std::string>& env, const std::string& name) {
  for (const auto& entry : env) {
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  RealSleeper& sleeper = RealSleeper::shared();

  double x11Ms = -1;
  if (std::getenv("DISPLAY") != nullptr) {
    X11Desktop x11(sleeper);
    tolvin::Screen screen(x11.display(), sleeper);
    screen.capture(std::nullopt);
    x11Ms = medianMs(screen, runs);
  }

  testing::WaylandDesktop desktop;
  ::setenv("WAYLAND_DISPLAY", valueOf(desktop.environment(), "WAYLAND_DISPLAY").c_str(), 1);
  const auto witness = desktop.witness();
  const long before = residentKiB();
  WaylandDesktop wayland([] { return startPortalSession(Keychain::shared()); },
                         std::make_unique<WaylandSeatKeymap>());
  tolvin::Screen screen(wayland.display(), sleeper, DesktopSession::wayland);
  const auto answer = desktop.answerConsent(testing::WaylandDesktop::Consent::kShare);
  screen.capture(std::nullopt);  // starts the session
  answer->waitFor(10s);
  const double waylandMs = medianMs(screen, runs);
  const long after = residentKiB();

  // Focus the witness's entry, then type and click.
  screen.click({1500, 150}, 0, 1);
  witness->waitFor([](const std::string& l) { return l.find("\"focus\"") != std::string::npos; });
  witness->clear();
  const std::string text(200, 'a');
  screen.type(text);
  const std::string shown = "{\"event\": \"text\", \"text\": \"" + text + "\"}";
  witness->waitFor([&](const std::string& l) { return l == shown; });
  const auto textSeen = Clock::now();
  screen.click({1600, 200}, 0, 1);
  const bool clicked =
      !witness
           ->waitFor([](const std::string& l) { return l.find("\"press\"") != std::string::npos; })
           .empty();
  const double clickMs = std::chrono::duration<double, std::milli>(Clock::now() - textSeen).count();

  const long ticks = cpuTicks();
  std::this_thread::sleep_for(10s);
  const long idleTicks = cpuTicks() - ticks;

  std::printf("screenshot, X11 on Xvfb 1920x1080:       %.1f ms (median of %d)\n", x11Ms, runs);
  std::printf("screenshot, Wayland (portal + PipeWire): %.1f ms (median of %d)\n", waylandMs, runs);
  std::printf("200 characters, then a click: click seen %.0f ms after the text%s\n", clickMs,
              clicked ? "" : " (never seen)");
  std::printf("idle CPU over 10 s with a live session: %ld ticks\n", idleTicks);
  std::printf("resident memory added by the session: %.1f MiB\n", (after - before) / 1024.0);
  return 0;
}
