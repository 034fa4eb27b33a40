// The desktop application: the agent with its banner, the status item, the web app window,
// the permissions window and the updater, on the GTK main loop.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "shell/app_delegate.h"
#include "shell/autostart.h"
#include "shell/desktop_module.h"
#include "shell/desktop_style_gtk.h"
#include "shell/display_loss.h"
#include "shell/process_signals.h"
#include "shell/status_item.h"
#include "web/main_window.h"

namespace {

gboolean quitNow(gpointer) {
  tolvin::quitProcess();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tolvin_desktop_main(int argc, char** argv) {
  tolvin::MainWindow::prepareProcess();  // sets the environment: before any thread starts
  // Before the display opens: a newer copy started at the same moment may ask this one to quit.
  tolvin::quitOnSignals(quitNow, nullptr);
  // Wayland first; X11 too, for XWayland's display beside it (the banner stays above the
  // windows there where the compositor offers no layer for it).
  gdk_set_allowed_backends("wayland,x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("tolvin: cannot open the display; use --headless to run without one\n", stderr);
    return 1;
  }
  g_set_application_name("Tolvin");
  // Every window's icon (task bars, window switchers, About) is the application's.
  // Without it (a copy of the program alone) windows have the desktop's generic icon, silently.
  GError* noIcon = nullptr;
  gtk_window_set_default_icon_from_file((tolvin::statusIconFolder() / "icon.png").c_str(), &noIcon);
  g_clear_error(&noIcon);
  tolvin::quitWhenDisplayGoes();
  // Light or dark as the desktop is, for as long as the main loop runs.
  const tolvin::DesktopStyleFollower desktopStyle;
  const bool background = argc > 1 && std::string_view(argv[1]) == tolvin::kBackgroundOption;
  // Lives as long as the process: the main loop's callbacks reach it until the very end.
  static tolvin::AppDelegate delegate(background);
  delegate.didFinishLaunching();
  gtk_main();
  // The poll thread may sit in a long poll; there is nothing of it to save.
  std::fflush(nullptr);
  ::_exit(0);
}
