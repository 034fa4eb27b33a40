#pragma once

#include <gdk/gdk.h>

namespace tolvin {

// Keeps an override-redirect window on top of the X screen while this object lives: another
// window may come above it (a window manager raising an application, as most raise above
// everything; another program's popup), and every change of the stacking order is watched for
// that, the window being raised again. Main thread; X11 only.
class StayOnTop {
 public:
  explicit StayOnTop(GdkWindow* window);
  ~StayOnTop();
  StayOnTop(const StayOnTop&) = delete;
  StayOnTop& operator=(const StayOnTop&) = delete;

 private:
  static constexpr int kRaisesPerSecond = 10;

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  // Whether no window that can be seen lies above the window.
  bool onTop() const;
  // A few raises a second at most: another program that keeps its own window on top the same
  // way must not start an endless exchange of raises.
  bool mayRaise();

  GdkWindow* window_;
  GdkWindow* root_;
  gint64 since_ = 0;
  int raises_ = 0;
};

}  // namespace tolvin
