// The desktop application: the agent with the GTK main loop.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "agent/device_agent.h"
#include "agent/gtk_banner.h"
#include "core/main_queue.h"
#include "shell/agent_setup.h"
#include "shell/desktop_module.h"
#include "shell/desktop_updater.h"
#include "shell/display_loss.h"

namespace {

gboolean quitMain(gpointer) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tolvin_desktop_main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("tolvin: cannot open the display; use --headless to run without one\n", stderr);
    return 1;
  }
  g_unix_signal_add(SIGINT, quitMain, nullptr);
  g_unix_signal_add(SIGTERM, quitMain, nullptr);
  tolvin::keepAgentWhenDisplayGoes();
  auto agent = tolvin::makeAgent(std::make_unique<tolvin::GtkBanner>(tolvin::MainQueue::main()));
  agent->start();
  const auto updater = tolvin::startDesktopUpdater();
  gtk_main();
  // The poll thread may sit in a long poll; there is nothing of it to save.
  std::fflush(nullptr);
  ::_exit(0);
}
