#include "shell/display_loss.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

namespace tolvin {
namespace {

// Xlib calls the connection's exit handler next, which decides: GTK's parks the main thread,
// any other keeps Xlib's default (ending the process) unless its owner set its own.
int leaveItToTheExitHandler(::Display*) {
  return 0;
}

void quitAtOnce(int) {
  ::_exit(0);
}

[[noreturn]] void parkMainThread(::Display*, void*) {
  static constexpr char kLine[] =
      "tolvin: the display is gone; the agent carries on without its windows\n";
  (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  // The main loop that handled these signals never runs again.
  struct sigaction quit = {};
  quit.sa_handler = quitAtOnce;
  ::sigaction(SIGINT, &quit, nullptr);
  ::sigaction(SIGTERM, &quit, nullptr);
  for (;;) ::pause();
}

}  // namespace

void keepAgentWhenDisplayGoes() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  XSetIOErrorHandler(leaveItToTheExitHandler);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), parkMainThread, nullptr);
}

}  // namespace tolvin
