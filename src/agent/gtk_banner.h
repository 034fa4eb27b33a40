#pragma once

#include <chrono>
#include <memory>

#include "agent/banner.h"
#include "agent/banner_controller.h"

typedef struct _GdkDisplay GdkDisplay;

namespace tolvin {

class MainQueue;

enum class BannerLayer {
  popup,       // an override-redirect X11 window, kept on top (on XWayland too)
  layerShell,  // a layer surface on the compositor's top layer, without keyboard focus
  window,      // an ordinary window: a Wayland desktop without either
};
// Where the banner goes on this display: the display it opens on and how it stays above the
// other windows.
struct BannerPlace {
  BannerLayer layer;
  GdkDisplay* display;
};
BannerPlace bannerPlace(GdkDisplay* display);

// The banner as a GTK popup: an override-redirect window, so the window manager never gives it
// focus, never lists it in a task bar or pager and shows it on every workspace; clicking it or
// its Stop button leaves the focused window focused. On Wayland a layer surface where the
// compositor has that protocol, else the popup on XWayland (bannerPlace). Rounded and translucent
// where a compositor runs, square and opaque where none does. Built on the first show; create and
// destroy it on the main thread.
class GtkBanner final : public Banner {
 public:
  // `after` runs the hide timer; by default the queue's own timers. `showWait` bounds
  // showAndWait.
  explicit GtkBanner(const MainQueue& queue, ScheduleAfter after = nullptr,
                     std::chrono::milliseconds showWait = kBannerShowWait);
  ~GtkBanner() override;

  // From any thread: the work moves to the queue's thread.
  void show() override;
  // From any thread but the queue's: true once the queue's thread has put the banner up.
  bool showAndWait() override;

  // For tests, on the main thread: whether the window is up, and the window itself (a
  // GtkWidget*, null before the first show).
  bool visible() const;
  void* window() const;
  // The Stop button's action, as a click runs it.
  void stopTapped();

 private:
  class Window;
  const MainQueue& queue_;
  const std::chrono::milliseconds showWait_;
  std::shared_ptr<Window> window_;
};

}  // namespace tolvin
