// The web app window's two figures, with the local service: the time from process start to
// the first app page's load-finished, and the proportional set size of the whole process tree
// (this process and WebKit's web and network processes) once the page has settled.
// Usage (inside a desktop session, e.g. bench/run): web_window_bench [settle seconds]
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/devservice_process.h"
#include "support/temp_dir.h"
#include "web/main_window.h"

namespace {

// Milliseconds since this process started, from the kernel's start time.
double millisecondsSinceStart() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in clock ticks
  const double startSeconds = std::stod(field) / double(::sysconf(_SC_CLK_TCK));
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return (double(now.tv_sec) + now.tv_nsec / 1e9 - startSeconds) * 1000.0;
}

// Every process under `root`, `root` included, with its command name.
std::map<int, std::string> processTree(int root) {
  std::map<int, int> parent;
  std::map<int, std::string> name;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(pid)] = ppid;
    name[std::stoi(pid)] = text.substr(open + 1, close - open - 1);
  }
  std::map<int, std::string> tree{{root, name[root]}};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (tree.count(ppid) && !tree.count(pid)) {
        tree[pid] = name[pid];
        grew = true;
      }
    }
  }
  return tree;
}

// The process's proportional set size in KiB; -1 when it cannot be read.
long pssKiB(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  tolvin::MainWindow::prepareProcess();
  const int settleSeconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const double mainMs = millisecondsSinceStart();  // libraries loaded and relocated
  tolvin::testing::TempDir dir;
  tolvin::testing::DevServiceProcess service(dir.path());
  const double serviceMs = millisecondsSinceStart() - mainMs;
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("web_window_bench: no display\n", stderr);
    return 1;
  }
  bool finished = false;
  double finishedMs = 0;
  tolvin::MainWindowHooks hooks;
  hooks.dataFolder = dir.path() / "web";
  hooks.frameFile = dir.path() / "TolvinMain.frame";
  hooks.attach = [&](WebKitWebView* view) {
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, bool* done) {
                       if (event == WEBKIT_LOAD_FINISHED) *done = true;
                     }),
                     &finished);
  };
  tolvin::MainWindow window(service.origin(), std::move(hooks));
  window.show();
  while (!finished) g_main_context_iteration(nullptr, TRUE);
  finishedMs = millisecondsSinceStart();

  const auto settleEnd = std::chrono::steady_clock::now() + std::chrono::seconds(settleSeconds);
  while (std::chrono::steady_clock::now() < settleEnd) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  long total = 0;
  // The application starts no service: the wait for the bench's own one is left out.
  std::printf(
      "process start to first app page finished: %.0f ms (%.0f ms with the local "
      "service's start)\n",
      finishedMs - serviceMs, finishedMs);
  for (const auto& [pid, name] : processTree(::getpid())) {
    // The local service is the bench's own helper, not part of the application.
    if (name == "tolvin-devservi") continue;
    const long pss = pssKiB(pid);
    std::printf("  %-20s %7d  %s\n", name.c_str(), pid,
                pss < 0 ? "unreadable" : (std::to_string(pss) + " KiB").c_str());
    if (pss > 0) total += pss;
  }
  std::printf("proportional set size of the process tree: %.1f MiB\n", total / 1024.0);
  return 0;
}
