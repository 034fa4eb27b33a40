// How long "open_app" of a running application takes under the window manager: from the
// command to its result, less the fixed 400 ms pause at its end, median over a few rounds of
// switching between two windows. Needs an X display with a window manager (bench/run starts
// Xvfb with openbox). Usage: open_app_bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "agent/device_agent.h"
#include "agent/open_app.h"
#include "support/test_window.h"
#include "x11_agent.h"

int main(int argc, char** argv) {
  using namespace tolvin;
  using Clock = std::chrono::steady_clock;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const auto x = XConnection::open();
  if (!x) {
    std::fprintf(stderr, "open_app_bench: no X display\n");
    return 1;
  }
  bench::X11Agent harness(x);
  DeviceAgent* const agent = &harness.agent();

  testing::TestWindow first({"--app-name", "tolvin-bench-first"});
  testing::TestWindow second({"--app-name", "tolvin-bench-second"});
  std::vector<double> ms;
  int missed = 0;
  for (int i = 0; i < rounds; ++i) {
    const std::string name = i % 2 == 0 ? "Tolvin-bench-first" : "Tolvin-bench-second";
    const auto start = Clock::now();
    const Json result = agent->run("open_app", {{"text", name}});
    const auto took = Clock::now() - start - open_app::kFinalPause;
    if (result.value("app", "") != name) ++missed;
    ms.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf(
      "\"open_app\" of a running application, command to result less the final pause: median "
      "%.1f ms (min %.1f, max %.1f) over %d; %d did not end in front\n",
      ms[ms.size() / 2], ms.front(), ms.back(), rounds, missed);
  return missed == 0 ? 0 : 1;
}
