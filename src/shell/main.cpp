// The tolvin executable: the agent with its main loop, and the scripting entry points.
// No iostreams here: their set-up alone costs half a megabyte of resident memory.
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/fd.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/sleeper.h"
#include "platform/http.h"
#include "platform/linux/x11_desktop.h"
#include "shell/pair_command.h"

namespace {

constexpr const char* kUsage =
    "usage: tolvin [--headless]\n"
    "       tolvin pair --server URL   (device token on standard input)\n";

gboolean quitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

std::shared_ptr<tolvin::DeviceAgent> makeAgent() {
  static const tolvin::Http http;
  static tolvin::X11Desktop desktop(tolvin::RealSleeper::shared());
  return std::make_shared<tolvin::DeviceAgent>(tolvin::AgentContext{
      tolvin::Prefs::shared(), tolvin::Keychain::shared(), tolvin::RealSleeper::shared(),
      tolvin::MainQueue::main(), http, tolvin::LocalCoder::shared(), desktop.display(),
      desktop.workspace(), desktop.permissions()});
}

// Runs the agent until SIGINT or SIGTERM.
int runAgent() {
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                g_main_loop_unref);
  g_unix_signal_add(SIGINT, quitLoop, loop.get());
  g_unix_signal_add(SIGTERM, quitLoop, loop.get());
  auto agent = makeAgent();
  agent->start();
  g_main_loop_run(loop.get());
  // The poll thread may sit in a long poll; there is nothing of it to save.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "pair") {
    auto agent = makeAgent();
    std::string message;
    const int status = tolvin::pairCommand(
        {args.begin() + 1, args.end()}, [] { return tolvin::readAll(STDIN_FILENO); }, message,
        *agent);
    std::fputs(message.c_str(), stderr);
    return status;
  }
  if (args.empty() || (args.size() == 1 && args[0] == "--headless")) return runAgent();
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
