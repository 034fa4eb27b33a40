// The Wayland backend's figures on a private GNOME Wayland desktop (mutter headless, PipeWire,
// the desktop portal), beside the X11 backend on the X display this process was given:
//   - a screenshot (grab, downscale, JPEG) on each, median over the runs;
//   - 200 characters typed, then a click: from the witness showing the text to it seeing the
//     click;
//   - the idle CPU over 10 s with no command (clock ticks; also each thread's, to tell the
//     backend's from the test desktop's) and the resident memory the session added.
// Usage: wayland_figures [runs]   (bench/wayland_figures.sh starts the X display)
#include <algorithm>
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
#include "platform/linux/x11_desktop.h"
#include "platform/subprocess.h"
#include "resident_memory.h"
#include "support/test_window.h"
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
  const std::string witnessScript = std::string(TOLVIN_TESTS_DIR) + "/support/wayland_witness.py";

  double x11Ms = -1;
  if (std::getenv("DISPLAY") != nullptr) {
    // The Wayland desktop's picture on the X display too, so that both JPEGs have the same to do.
    const auto shown = testing::TestWindow::running(
        SpawnOptions{.executable = "/usr/bin/python3",
                     .args = {witnessScript},
                     .environment = environmentWith({{"GDK_BACKEND", "x11"}})});
    X11Desktop x11(sleeper);
    tolvin::Screen screen(x11.display(), sleeper);
    screen.capture(std::nullopt);
    x11Ms = medianMs(screen, runs);
  }

  testing::WaylandDesktop desktop;
  ::setenv("WAYLAND_DISPLAY", valueOf(desktop.environment(), "WAYLAND_DISPLAY").c_str(), 1);
  const auto witness = desktop.witness();
  const auto harnessThreads = threadTicks();
  const long before = residentKiB();
  const long anonBefore = statusKiB("RssAnon"), fileBefore = statusKiB("RssFile"),
             shmemBefore = statusKiB("RssShmem");
  WaylandDesktop wayland([] { return startPortalSession(Keychain::shared()); },
                         std::make_unique<WaylandSeatKeymap>());
  tolvin::Screen screen(wayland.display(), sleeper, DesktopSession::wayland);
  const auto answer = desktop.answerConsent(testing::WaylandDesktop::Consent::kShare);
  screen.capture(std::nullopt);  // starts the session
  answer->waitFor(10s);
  const double waylandMs = medianMs(screen, runs);
  const long after = residentKiB();
  const long anonAdded = statusKiB("RssAnon") - anonBefore,
             fileAdded = statusKiB("RssFile") - fileBefore,
             shmemAdded = statusKiB("RssShmem") - shmemBefore;

  // Focus the witness's entry, then type and click.
  screen.click({1500, 150}, 0, 1);
  witness->waitFor([](const std::string& l) { return l.find("\"focus\"") != std::string::npos; });
  witness->clear();
  const std::string text(200, 'a');
  screen.type(text);
  const std::string typed = "{\"event\": \"text\", \"text\": \"" + text + "\"}";
  witness->waitFor([&](const std::string& l) { return l == typed; });
  const auto textSeen = Clock::now();
  screen.click({1600, 200}, 0, 1);
  const bool clicked =
      !witness
           ->waitFor([](const std::string& l) { return l.find("\"press\"") != std::string::npos; })
           .empty();
  const double clickMs = std::chrono::duration<double, std::milli>(Clock::now() - textSeen).count();

  const long ticks = ticksOf("/proc/self/stat");
  const auto threadsBefore = threadTicks();
  std::this_thread::sleep_for(10s);
  const long idleTicks = ticksOf("/proc/self/stat") - ticks;
  const auto threadsAfter = threadTicks();

  std::printf("screenshot, X11 on Xvfb 1920x1080:       %.1f ms (median of %d)\n", x11Ms, runs);
  std::printf("screenshot, Wayland (portal + PipeWire): %.1f ms (median of %d)\n", waylandMs, runs);
  std::printf("  both screens showed the witness window\n");
  std::printf("200 characters, then a click: click seen %.0f ms after the text%s\n", clickMs,
              clicked ? "" : " (never seen)");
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
  return 0;
}
