#include "agent/gtk_stay_on_top.h"

#include <gdk/gdkx.h>

namespace tolvin {
namespace {

// How many watches select the root window's substructure events, and whether those were
// selected before the first one (then they stay).
int watches = 0;
bool substructureBefore = false;

}  // namespace

StayOnTop::StayOnTop(GdkWindow* window)
    : window_(window), root_(gdk_screen_get_root_window(gdk_window_get_screen(window))) {
  if (watches++ == 0) {
    const GdkEventMask events = gdk_window_get_events(root_);
    substructureBefore = (events & GDK_SUBSTRUCTURE_MASK) != 0;
    gdk_window_set_events(root_, GdkEventMask(events | GDK_SUBSTRUCTURE_MASK));
  }
  // Changes of windows GDK does not know reach only the filters of no particular window.
  gdk_window_add_filter(nullptr, &StayOnTop::filter, this);
}

GdkFilterReturn StayOnTop::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<StayOnTop*>(data);
  const auto* e = static_cast<const XEvent*>(xevent);
  const ::Window root = GDK_WINDOW_XID(self->root_);
  ::Window moved = 0;
  if (e->type == ConfigureNotify && e->xconfigure.event == root) moved = e->xconfigure.window;
  if (e->type == MapNotify && e->xmap.event == root) moved = e->xmap.window;
  if (e->type == CirculateNotify && e->xcirculate.event == root) moved = e->xcirculate.window;
  if (moved != 0 && moved != GDK_WINDOW_XID(self->window_) && !self->onTop() && self->mayRaise()) {
    gdk_window_raise(self->window_);
  }
  return GDK_FILTER_CONTINUE;
}

StayOnTop::~StayOnTop() {
  gdk_window_remove_filter(nullptr, &StayOnTop::filter, this);
  if (--watches == 0 && !substructureBefore) {
    gdk_window_set_events(root_,
                          GdkEventMask(gdk_window_get_events(root_) & ~GDK_SUBSTRUCTURE_MASK));
  }
}

bool StayOnTop::mayRaise() {
  const gint64 now = g_get_monotonic_time();
  if (now - since_ > G_USEC_PER_SEC) {
    since_ = now;
    raises_ = 0;
  }
  return ++raises_ <= kRaisesPerSecond;
}

bool StayOnTop::onTop() const {
  GdkDisplay* display = gdk_window_get_display(window_);
  ::Display* x = GDK_DISPLAY_XDISPLAY(display);
  const ::Window own = GDK_WINDOW_XID(window_);
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  // Windows may go away meanwhile: their errors are not the application's.
  gdk_x11_display_error_trap_push(display);
  bool top = true;
  if (XQueryTree(x, GDK_WINDOW_XID(root_), &root, &parent, &children, &count) != 0) {
    for (unsigned i = count; i-- > 0 && children[i] != own;) {  // from the top down
      XWindowAttributes a;
      if (XGetWindowAttributes(x, children[i], &a) != 0 && a.map_state == IsViewable) {
        top = false;
        break;
      }
    }
    if (children != nullptr) XFree(children);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return top;
}

}  // namespace tolvin
