#include "shell/display_loss.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

namespace tolvin {
namespace {

// Xlib calls the connection's exit handler next, which decides: GTK's ends the process, any
// other keeps Xlib's default (ending the process) unless its owner set its own.
int leaveItToTheExitHandler(::Display*) {
  return 0;
}

[[noreturn]] void quitWithTheDisplay(::Display*, void*) {
  static constexpr char kLine[] = "tolvin: the display is gone; quitting\n";
  (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  ::_exit(0);
}

}  // namespace

void quitWhenDisplayGoes() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  XSetIOErrorHandler(leaveItToTheExitHandler);
  XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), quitWithTheDisplay, nullptr);
}

}  // namespace tolvin
