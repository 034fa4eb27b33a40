// How long "open_app" of a running application takes under the window manager: from the
// command to its result, less the fixed 400 ms pause at its end, median over a few rounds of
// switching between two windows. Needs an X display with a window manager (bench/run starts
// Xvfb with openbox). Usage: open_app_bench [rounds]
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "agent/device_agent.h"
#include "agent/open_app.h"
#include "coder/local_coder.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/sleeper.h"
#include "fakes/fake_secret_store.h"
#include "platform/http.h"
#include "platform/linux/display_x11.h"
#include "platform/linux/workspace_x11.h"
#include "platform/permissions.h"
#include "support/temp_dir.h"
#include "support/test_window.h"

int main(int argc, char** argv) {
  using namespace tolvin;
  using Clock = std::chrono::steady_clock;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const auto x = XConnection::open();
  if (!x) {
    std::fprintf(stderr, "open_app_bench: no X display\n");
    return 1;
  }
  testing::TempDir dir;
  Prefs prefs(dir.path() / "settings.json");
  testing::FakeSecretStore secrets;
  Keychain keychain(secrets, "svc");
  MainQueue queue(g_main_context_default());
  Http http;
  Sleeper& sleeper = RealSleeper::shared();
  X11Display display(x, sleeper);
  X11Workspace workspace(x);
  struct Granted final : Permissions {
    bool hasScreenAccess() override { return true; }
    bool hasInputAccess() override { return true; }
  } permissions;
  LocalCoder coder(CoderContext{prefs, sleeper, dir.path().string(), "/bin/true"});
  auto agent = std::make_shared<DeviceAgent>(
      AgentContext{prefs, keychain, sleeper, queue, http, coder, display, workspace, permissions});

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
