// The Wayland backend's figures on a private GNOME Wayland desktop (mutter headless, PipeWire,
// the desktop portal), beside the X11 backend on the X display this process was given:
//   - a screenshot (grab, downscale, JPEG) on each, median over the runs;
//   - 200 characters typed, then a click: from the witness showing the text to it seeing the
//     click;
//   - the idle CPU over 10 s with no command (clock ticks; also each thread's, to tell the
//     backend's from the test desktop's) and the resident memory the session added.
// Usage: wayland_figures [runs]   (bench/wayland_figures.sh starts the X display)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/screen.h"
#include "core/keychain.h"
#include "core/sleeper.h"
#include "platform/linux/portal_session_start.h"
#include "platform/linux/wayland_desktop.h"
#include "platform/linux/wayland_keymap.h"
#include "resident_memory.h"
#include "support/wayland_desktop.h"
#include "witness_figures.h"

namespace {

using namespace tolvin;
using namespace std::chrono_literals;

// The user and system clock ticks of one /proc stat file (a process's or a thread's).
long ticksOf(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 0; fields >> field; ++i) {
    if (i == 11) utime = std::stol(field);
    if (i == 12) stime = std::stol(field);
  }
  return utime + stime;
}

// This process's threads: id, name, time run so far and how often each woke.
struct ThreadTicks {
  std::string name;
  long ticks = 0;
  long long ranNs = 0;
  long wakeups = 0;  // voluntary context switches: each a sleep ended by a wakeup
};
std::map<long, ThreadTicks> threadTicks() {
  std::map<long, ThreadTicks> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    ThreadTicks thread;
    std::getline(comm, thread.name);
    thread.ticks = ticksOf(task.path() / "stat");
    std::ifstream(task.path() / "schedstat") >> thread.ranNs;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        thread.wakeups = std::stol(line.substr(24));
    }
    out[std::stol(task.path().filename().string())] = thread;
  }
  return out;
}

// One "Name: N kB" line of /proc/self/status.
long statusKiB(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;

  const double x11Ms = bench::x11CaptureFigures(runs).captureMs;

  testing::WaylandDesktop desktop;
  ::setenv("WAYLAND_DISPLAY", bench::valueOf(desktop.environment(), "WAYLAND_DISPLAY").c_str(), 1);
  const auto witness = desktop.witness();
  const auto harnessThreads = threadTicks();
  const long before = residentKiB();
  const long anonBefore = statusKiB("RssAnon"), fileBefore = statusKiB("RssFile"),
             shmemBefore = statusKiB("RssShmem");
  WaylandDesktop wayland([] { return startPortalSession(Keychain::shared()); },
                         std::make_unique<WaylandSeatKeymap>());
  tolvin::Screen screen(wayland.display(), RealSleeper::shared(), DesktopSession::wayland);
  const auto answer = desktop.answerConsent(testing::WaylandDesktop::Consent::kShare);
  screen.capture(std::nullopt);  // starts the session
  answer->waitFor(10s);
  const double waylandMs = bench::medianMs(runs, [&] { screen.capture(std::nullopt); });
  const long after = residentKiB();
  const long anonAdded = statusKiB("RssAnon") - anonBefore,
             fileAdded = statusKiB("RssFile") - fileBefore,
             shmemAdded = statusKiB("RssShmem") - shmemBefore;
  // While a screenshot reads its frame, the frame's pages are in this process.
  long whileRead = 0;
  if (const Pixels* pixels = wayland.display().grab()) {
    volatile unsigned touched = 0;  // a read of every 64 bytes, as the downscale reads them all
    for (int y = 0; y < pixels->height; ++y) {
      const std::uint8_t* row = pixels->bytes() + static_cast<std::size_t>(y) * pixels->stride;
      for (int x = 0; x < pixels->width * 4; x += 64) touched = touched + row[x];
    }
    whileRead = residentKiB();
    wayland.display().releaseGrab();
  }

  const auto typed = bench::typeThenClick(screen, *witness, std::string(200, 'a'));

  const long ticks = ticksOf("/proc/self/stat");
  const auto threadsBefore = threadTicks();
  std::this_thread::sleep_for(10s);
  const long idleTicks = ticksOf("/proc/self/stat") - ticks;
  const auto threadsAfter = threadTicks();

  std::printf("screenshot, X11 on Xvfb 1920x1080:       %.1f ms (median of %d)\n", x11Ms, runs);
  std::printf("screenshot, Wayland (portal + PipeWire): %.1f ms (median of %d)\n", waylandMs, runs);
  std::printf("  both screens showed the witness window\n");
  std::printf("200 characters, then a click: click seen %.0f ms after the text%s\n", typed.clickMs,
              typed.clicked ? "" : " (never seen)");
  std::printf("idle CPU over 10 s with a live session: %ld ticks\n", idleTicks);
  // Which threads woke: the test desktop's and the witness reader's threads were there before
  // the session; the backend's came with it.
  long backendTicks = 0;
  for (const auto& [id, thread] : threadsAfter) {
    const auto was = threadsBefore.find(id);
    const ThreadTicks start = was == threadsBefore.end() ? ThreadTicks{} : was->second;
    const long spent = thread.ticks - start.ticks;
    const long wakeups = thread.wakeups - start.wakeups;
    const bool harness = harnessThreads.count(id) != 0;
    if (!harness) backendTicks += spent;
    if (spent > 0 || wakeups > 0) {
      std::printf("  thread %ld (%s, %s): %ld ticks, %.2f ms run, %ld wakeups\n", id,
                  thread.name.c_str(), harness ? "test desktop" : "backend", spent,
                  (thread.ranNs - start.ranNs) / 1e6, wakeups);
    }
  }
  std::printf("  the backend's own threads: %ld ticks\n", backendTicks);
  std::printf("resident memory added by the session: %.1f MiB\n", (after - before) / 1024.0);
  std::printf("  anonymous %.1f MiB, files %.1f MiB, shared memory %.1f MiB\n", anonAdded / 1024.0,
              fileAdded / 1024.0, shmemAdded / 1024.0);
  std::printf("  while a screenshot reads its frame: %.1f MiB\n", (whileRead - before) / 1024.0);
  return 0;
}
