#include "agent/gtk_banner.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <cmath>
#include <future>
#include <vector>

#include "agent/gtk_stay_on_top.h"
#include "core/main_queue.h"

namespace tolvin {
namespace {

constexpr const char* kLabel = "Tolvin agent is using your computer";

constexpr const char* kStyle = R"(
label.tolvin-banner { color: #ffffff; font-size: 13px; font-weight: 500; }
button.tolvin-banner { min-height: 0; padding: 2px 10px; border-radius: 14px; }
)";

void roundedRect(cairo_t* cr, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, w - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, w - r, h - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

gboolean drawBackground(GtkWidget* widget, cairo_t* cr, gpointer) {
  const double w = gtk_widget_get_allocated_width(widget);
  const double h = gtk_widget_get_allocated_height(widget);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
    // Only a compositor blends: without one the corners would show as black.
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_source_rgba(cr, 0.11, 0.11, 0.12, 0.88);
    roundedRect(cr, w, h, h / 2);
    cairo_fill(cr);
  } else {
    cairo_set_source_rgb(cr, 0.11, 0.11, 0.12);
    cairo_paint(cr);
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  return FALSE;  // the children draw on top
}

gboolean drawDot(GtkWidget* widget, cairo_t* cr, gpointer) {
  const double w = gtk_widget_get_allocated_width(widget);
  cairo_set_source_rgb(cr, 1.0, 0.23, 0.19);
  cairo_arc(cr, w / 2, w / 2, w / 2, 0, 2 * M_PI);
  cairo_fill(cr);
  return TRUE;
}

PixelBox box(const GdkRectangle& r) {
  return {r.x, r.y, r.width, r.height};
}

// On a Wayland display, XWayland's, where a window may stay above the others as on X11;
// none without XWayland. Opened once: GDK displays are kept, not closed, for the process.
GdkDisplay* xwaylandDisplay() {
  const char* name = g_getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  // Only where the X11 backend is allowed (the application allows Wayland and X11).
  GdkDisplay* display = gdk_display_open(name);
  if (display != nullptr && !GDK_IS_X11_DISPLAY(display)) {
    gdk_display_close(display);
    return nullptr;
  }
  return display;
}

}  // namespace

BannerPlace bannerPlace(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return {BannerLayer::popup, display};
  // A layer of its own above the windows, where the compositor offers it (KDE Plasma, wlroots).
  if (gtk_layer_is_supported()) return {BannerLayer::layerShell, display};
  // GNOME has no such layer, and a Wayland client cannot keep a window above the others: on
  // XWayland it can.
  if (GdkDisplay* x = xwaylandDisplay()) return {BannerLayer::popup, x};
  return {BannerLayer::window, display};
}

class GtkBanner::Window final : public BannerSurface {
 public:
  Window(GtkBanner& owner, ScheduleAfter after) : owner_(owner), controller_(*this, after) {}
  ~Window() override {
    stacking_.reset();
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  std::optional<Screen> screen() override {
    GdkDisplay* display = place().display;
    if (display == nullptr) return std::nullopt;
    std::vector<MonitorBox> monitors;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle geometry;
      gdk_monitor_get_geometry(monitor, &geometry);
      monitors.push_back({box(geometry), monitor == primary});
    }
    const auto chosen = primaryMonitor(monitors);
    if (!chosen) return std::nullopt;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle geometry, workArea;
      gdk_monitor_get_geometry(monitor, &geometry);
      if (box(geometry) == *chosen) {
        // GDK reads _NET_WORKAREA afresh and keeps the part on this monitor.
        gdk_monitor_get_workarea(monitor, &workArea);
        monitor_ = monitor;
        workArea_ = box(workArea);
        return Screen{*chosen, box(workArea)};
      }
    }
    return Screen{*chosen, *chosen};
  }

  int width() override {
    built();
    return width_;
  }

  void moveTo(int x, int y) override {
    GtkWindow* window = GTK_WINDOW(built());
    if (place().layer != BannerLayer::layerShell) {
      gtk_window_move(window, x, y);
      return;
    }
    // The compositor centres a surface anchored to the top edge alone, below the panels that
    // keep their zone: only the gap to the top is the banner's to say.
    if (monitor_ != nullptr) gtk_layer_set_monitor(window, monitor_);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, y - workArea_.y);
  }

  void present() override {
    gtk_widget_show_all(built());
    GdkWindow* window = gtk_widget_get_window(window_);
    // Override-redirect windows are stacked by nobody else: above everything on each show,
    // and again whenever another window comes above it.
    gdk_window_raise(window);
    if (!stacking_ && GDK_IS_X11_WINDOW(window)) stacking_.emplace(window);
  }

  void hide() override {
    stacking_.reset();
    if (window_ != nullptr) gtk_widget_hide(window_);
  }

  BannerController& controller() { return controller_; }
  GtkWidget* widget() const { return window_; }

  void stopTapped() {
    const std::function<void()> onStop = owner_.onStop;
    controller_.stop(onStop);
  }

 private:
  GtkWidget* built() {
    if (window_ == nullptr) build();
    return window_;
  }

  const BannerPlace& place() {
    if (!place_) place_ = bannerPlace(gdk_display_get_default());
    return *place_;
  }

  void build() {
    const BannerPlace& where = place();
    // A layer surface is made from a toplevel; elsewhere an override-redirect popup, which no
    // window manager focuses or lists.
    window_ =
        gtk_window_new(where.layer == BannerLayer::popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    if (where.display != nullptr && where.display != gtk_widget_get_display(window_)) {
      gtk_window_set_screen(window, gdk_display_get_default_screen(where.display));
    }
    if (where.layer == BannerLayer::layerShell) {
      gtk_layer_init_for_window(window);
      gtk_layer_set_namespace(window, "tolvin-banner");
      // Above fullscreen windows too (compositors draw those over the top layer): the Stop
      // button must stay in reach while an agent drives a fullscreen app.
      gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
      gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
      gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    }
    gtk_window_set_title(window, "Tolvin agent");
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_stick(window);
    gtk_widget_set_app_paintable(window_, TRUE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, rgba);
    }
    g_signal_connect(window_, "draw", G_CALLBACK(drawBackground), nullptr);

    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);

    GtkWidget* label = gtk_label_new(kLabel);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    styled(label, css);
    gtk_widget_set_size_request(label, -1, 18);
    GtkWidget* fixed = gtk_fixed_new();

    GtkWidget* dot = gtk_drawing_area_new();
    gtk_widget_set_size_request(dot, 8, 8);
    g_signal_connect(dot, "draw", G_CALLBACK(drawDot), nullptr);
    gtk_fixed_put(GTK_FIXED(fixed), dot, 14, 16);
    gtk_fixed_put(GTK_FIXED(fixed), label, kBannerLabelX, 11);

    GtkWidget* stop = gtk_button_new_with_label("Stop");
    gtk_widget_set_size_request(stop, kBannerStopWidth, kBannerStopHeight);
    gtk_widget_set_can_focus(stop, FALSE);
    gtk_widget_set_focus_on_click(stop, FALSE);
    styled(stop, css);
    g_signal_connect(stop, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<Window*>(self)->stopTapped();
                     }),
                     this);
    gtk_fixed_put(GTK_FIXED(fixed), stop, 0, (kBannerHeight - kBannerStopHeight) / 2);

    gtk_container_add(GTK_CONTAINER(window_), fixed);

    // Measured in place, where the window's screen, font and style apply (a hidden widget
    // measures nothing).
    gtk_widget_show_all(fixed);
    int labelWidth = 0;
    gtk_widget_get_preferred_width(label, nullptr, &labelWidth);
    width_ = bannerWidth(labelWidth);
    gtk_widget_set_size_request(fixed, width_, kBannerHeight);
    gtk_window_set_default_size(window, width_, kBannerHeight);
    gtk_fixed_move(GTK_FIXED(fixed), stop, bannerStopX(width_),
                   (kBannerHeight - kBannerStopHeight) / 2);
    g_object_unref(css);
  }

  static void styled(GtkWidget* widget, GtkCssProvider* css) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(style, "tolvin-banner");
  }

  GtkBanner& owner_;
  BannerController controller_;
  GtkWidget* window_ = nullptr;
  std::optional<BannerPlace> place_;   // chosen at the first look
  GdkMonitor* monitor_ = nullptr;      // the monitor screen() chose last
  PixelBox workArea_{};                // and its work area
  std::optional<StayOnTop> stacking_;  // while it shows
  int width_ = kBannerWidth;
};

GtkBanner::GtkBanner(const MainQueue& queue, ScheduleAfter after,
                     std::chrono::milliseconds showWait)
    : queue_(queue), showWait_(showWait) {
  if (!after) {
    after = [&queue](std::chrono::milliseconds delay, std::function<void()> work) {
      queue.after(delay, std::move(work));
    };
  }
  window_ = std::make_shared<Window>(*this, std::move(after));
}

GtkBanner::~GtkBanner() = default;

void GtkBanner::show() {
  queue_.post([weak = std::weak_ptr<Window>(window_)] {
    if (const auto window = weak.lock()) window->controller().show();
  });
}

bool GtkBanner::showAndWait() {
  auto shown = std::make_shared<std::promise<bool>>();
  std::future<bool> up = shown->get_future();
  queue_.post([weak = std::weak_ptr<Window>(window_), shown] {
    const auto window = weak.lock();
    if (window) window->controller().show();
    shown->set_value(window && window->widget() != nullptr &&
                     gtk_widget_get_visible(window->widget()));
  });
  // Too late is as good as never: the action does not wait for ever on a busy main thread.
  // (Work the queue dropped unrun leaves a broken promise: not shown either.)
  if (up.wait_for(showWait_) != std::future_status::ready) return false;
  try {
    return up.get();
  } catch (const std::future_error&) {
    return false;
  }
}

bool GtkBanner::visible() const {
  return window_->widget() != nullptr && gtk_widget_get_visible(window_->widget());
}

void* GtkBanner::window() const {
  return window_->widget();
}

void GtkBanner::stopTapped() {
  window_->stopTapped();
}

}  // namespace tolvin
