// The desktop application: the agent, its banner, the web app window and the updater, on the
// GTK main loop.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "agent/device_agent.h"
#include "agent/gtk_banner.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "platform/linux/notifier_libnotify.h"
#include "shell/agent_setup.h"
#include "shell/desktop_module.h"
#include "shell/desktop_updater.h"
#include "shell/display_loss.h"
#include "shell/pair_command.h"
#include "shell/pairing_flow.h"
#include "web/downloads.h"
#include "web/main_window.h"
#include "web/page_bridge.h"
#include "web/page_dialogs.h"

namespace {

gboolean quitMain(gpointer) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

// A sign-in in the window pairs this computer for that user: the page asks the service for a
// device token, which the agent then polls with.
void pairOnSignIn(tolvin::MainWindow& window, const std::shared_ptr<tolvin::DeviceAgent>& agent) {
  auto underWay = std::make_shared<bool>(false);
  window.setOnSession([&window, agent, underWay](const std::optional<std::string>& user) {
    if (!tolvin::sessionNeedsPairing(user, *underWay, agent->token(), agent->pairedUser())) {
      return;
    }
    *underWay = true;
    window.pairDevice(tolvin::computerName(), tolvin::computerPlatform(),
                      [agent, underWay, user = *user, base = window.base()](const auto& token) {
                        *underWay = false;
                        // It travels in a header: one line of printable text only.
                        const auto usable = token ? tolvin::normalizeToken(*token) : std::nullopt;
                        if (!usable) return;
                        agent->setServer(tolvin::serverFromBase(base));
                        agent->setToken(*usable);
                        agent->setPairedUser(user);
                        agent->setPaused(agent->paused());  // the state follows the new token
                      });
  });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tolvin_desktop_main(int argc, char** argv) {
  tolvin::MainWindow::prepareProcess();
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("tolvin: cannot open the display; use --headless to run without one\n", stderr);
    return 1;
  }
  g_unix_signal_add(SIGINT, quitMain, nullptr);
  g_unix_signal_add(SIGTERM, quitMain, nullptr);
  tolvin::quitWhenDisplayGoes();
  auto agent = tolvin::makeAgent(std::make_unique<tolvin::GtkBanner>(tolvin::MainQueue::main()));

  // The window's web view gets the page bridge, downloads and page dialogs before it loads.
  const std::string base =
      tolvin::windowBase(tolvin::Prefs::shared().stringFor("appURL"), agent->server());
  tolvin::LibnotifyNotifier notifier("Tolvin");
  std::unique_ptr<tolvin::PageBridge> bridge;
  std::unique_ptr<tolvin::Downloads> downloads;
  std::unique_ptr<tolvin::PageDialogs> dialogs;
  tolvin::MainWindowHooks hooks;
  hooks.attach = [&](WebKitWebView* web) {
    bridge = std::make_unique<tolvin::PageBridge>(web, base, "default", notifier);
    downloads = std::make_unique<tolvin::Downloads>(web, tolvin::Downloads::defaultFolder());
    dialogs = std::make_unique<tolvin::PageDialogs>(web, base);
  };
  hooks.announceUpdate = [&bridge] { bridge->appPageFinished(); };
  tolvin::MainWindow window(base, std::move(hooks));
  bridge->setOnShowWindow([&window] { window.show(); });
  notifier.setOnClick(
      [&bridge](std::optional<std::string> id) { bridge->notificationClicked(id); });
  pairOnSignIn(window, agent);

  agent->start();
  const auto updater = tolvin::startDesktopUpdater(base);
  window.show();
  gtk_main();
  // The poll thread may sit in a long poll; there is nothing of it to save.
  std::fflush(nullptr);
  ::_exit(0);
}
