// The tolvin executable: the headless agent with its main loop, the scripting entry points, and
// the loader of the desktop application.
// No iostreams here: their set-up alone costs half a megabyte of resident memory.
#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/device_agent.h"
#include "core/fd.h"
#include "core/main_queue.h"
#include "history/activity_store.h"
#include "platform/permissions.h"
#include "shell/agent_setup.h"
#include "shell/autostart.h"
#include "shell/desktop_module.h"
#include "shell/doctor_command.h"
#include "shell/headless_notices.h"
#include "shell/history_command.h"
#include "shell/pair_command.h"
#include "shell/process_signals.h"
#include "shell/shown_versions.h"
#include "update/info_plist.h"

namespace {

// The modes, one line each, as --help lists them.
struct Mode {
  const char* usage;
  const char* what;
};
constexpr Mode kModes[] = {
    {"tolvin", "the desktop application: tray icon, window and agent"},
    {"tolvin --background", "the desktop application without its window, as at login"},
    {"tolvin --headless", "the agent alone, no window, until SIGINT, SIGTERM or SIGHUP"},
    {"tolvin pair --server URL [--token-file]",
     "pairs with a service; the device token on standard input (kept in the keyring, or in a "
     "file only you can read)"},
    {"tolvin doctor [--json]", "what works here; exit status 1 when the agent lacks a part"},
    {"tolvin history [--since DURATION] [--json]",
     "what the agent did here, newest first (DURATION like 30m, 2h, 7d)"},
    {"tolvin --version", "the version of this copy"},
    {"tolvin --help", "this list"},
};

void printUsage(FILE* out) {
  std::fputs("usage:\n", out);
  int width = 0;
  for (const Mode& mode : kModes) width = std::max(width, int(std::strlen(mode.usage)));
  for (const Mode& mode : kModes) std::fprintf(out, "  %-*s %s\n", width, mode.usage, mode.what);
}

gboolean quitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

void say(const std::optional<std::string>& line) {
  if (line) std::fputs(line->c_str(), stderr);
}

// Says on standard error, once each, what keeps the agent from working: that it is not paired
// (from its state), that the X display does not open (looked at before it starts, and again on
// the poll thread when an action fails for lack of it). The notices live on the main thread.
void sayWhatIsMissing(const std::shared_ptr<tolvin::DeviceAgent>& agent) {
  auto notices = std::make_shared<tolvin::HeadlessNotices>();
  agent->setOnChange([notices, weak = std::weak_ptr(agent)] {
    if (const auto self = weak.lock()) say(notices->stateChanged(self->state()));
  });
  if (tolvin::desktopSession() != tolvin::DesktopSession::x11) return;
  const char* value = g_getenv("DISPLAY");
  const std::string display = value != nullptr ? value : "";
  say(notices->displayTried(tolvin::desktopPermissions().hasScreenAccess(), display));
  agent->setOnPermissionMissing([notices, display] {
    const bool opens = tolvin::desktopPermissions().hasScreenAccess();
    tolvin::MainQueue::main().post(
        [notices, display, opens] { say(notices->displayTried(opens, display)); });
  });
}

// Runs the agent until SIGINT, SIGTERM or SIGHUP, or until the session bus goes away.
int runAgent() {
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                g_main_loop_unref);
  tolvin::quitOnSignals(quitLoop, loop.get());
  tolvin::exitWhenSessionBusCloses();
  auto agent = tolvin::makeAgent();
  tolvin::recordActivity(*agent);
  sayWhatIsMissing(agent);
  agent->start();
  g_main_loop_run(loop.get());
  tolvin::releaseDesktopInput();
  // The poll thread may sit in a long poll; there is nothing of it to save.
  std::fflush(nullptr);
  ::_exit(0);
}

// Loads the desktop module from the executable's folder and hands it the process.
int runDesktop(int argc, char** argv) {
  std::string self(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
  if (length <= 0 || static_cast<size_t>(length) >= self.size()) {
    std::fputs("tolvin: cannot find its own executable\n", stderr);
    return 1;
  }
  self.resize(static_cast<size_t>(length));
  const std::string path = self.substr(0, self.rfind('/') + 1) + tolvin::kDesktopModuleFile;
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "tolvin: cannot load the desktop application: %s\n", ::dlerror());
    return 1;
  }
  using Entry = int (*)(int, char**);
  const auto entry = reinterpret_cast<Entry>(::dlsym(module, tolvin::kDesktopModuleEntry));
  if (entry == nullptr) {
    std::fprintf(stderr, "tolvin: %s has no entry point\n", path.c_str());
    return 1;
  }
  return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  tolvin::failWritesPastTheFileSizeLimit();
  std::setlocale(LC_ALL, "");
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "pair") {
    const bool tokenFile = std::find(args.begin() + 1, args.end(), "--token-file") != args.end();
    std::string message;
    const int status = tolvin::pairCommand(
        {args.begin() + 1, args.end()},
        [] { return tolvin::readAtMost(STDIN_FILENO, tolvin::kMaxTokenInputBytes + 1); }, message,
        [tokenFile](std::string& refusal) { return tolvin::makePairingAgent(refusal, tokenFile); });
    std::fputs(message.c_str(), stderr);
    return status;
  }
  if (!args.empty() && args[0] == "doctor") {
    const int status = tolvin::doctorCommand({args.begin() + 1, args.end()});
    // Threads of the checks may still wait on a login shell or the keyring: nothing to save.
    std::fflush(nullptr);
    ::_exit(status);
  }
  if (!args.empty() && args[0] == "history") {
    std::string out, err;
    const int status =
        tolvin::historyCommand({args.begin() + 1, args.end()}, tolvin::activityDatabasePath(),
                               std::chrono::system_clock::now(), out, err);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return status;
  }
  if (args.size() == 1 && args[0] == "--headless") return runAgent();
  // --background: started at login, without a window where a tray shows the application.
  if (args.empty() || (args.size() == 1 && args[0] == tolvin::kBackgroundOption)) {
    // Until the desktop application has its handlers, a request to quit waits for them.
    tolvin::holdQuitSignals();
    return runDesktop(argc, argv);
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    printUsage(stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    // The version About shows: the running bundle's, else the one this build was made with.
    std::puts(tolvin::shownVersions(tolvin::runningBundleVersion()).about.c_str());
    return 0;
  }
  printUsage(stderr);
  return 2;
}
