/*
 * Draws the permissions window with GTK and passes clicks and closings to a controller, which
 * decides what the rows show. PermissionsWindow owns both halves: the surface is made first, the
 * controller takes a reference to it, and attach() then gives the surface its way back to the
 * controller. Calls such as show() go to the controller, which drives the surface through build(),
 * showRow(), present() and close(); button clicks and the window's hide signal travel the other
 * way. The main widgets come into being in build(), so their pointers are null until then.
 */
#include "onboarding/permissions_window.h"

#include <gtk/gtk.h>

#include <array>
#include <optional>
#include <utility>

#include "core/main_queue.h"
#include "onboarding/settings_program.h"
#include "platform/linux/gobject_ptr.h"

namespace tolvin {
namespace {

constexpr int kContentWidth = 520;
constexpr int kContentHeight = 360;
// 520 − 22 − 22 = 476, where 22 is the side margin set in build(): a change to the width or to
// those margins must be made here too.
constexpr int kTextWidth = 476;  // the content less its left and right insets

// Sizes in pixels, as the window's points at scale 1.
constexpr const char* kStyle = R"(
label.tolvin-heading { font-size: 17px; font-weight: 600; }
label.tolvin-row-title { font-size: 13px; font-weight: 500; }
label.tolvin-small { font-size: 11px; }
label.tolvin-allowed { color: #28a745; }
)";

// The kind's value is its slot in rows_ and clicks_, which hold three entries each, so the kinds
// must be numbered 0 to 2; nothing checks the range.
std::size_t indexOf(PermissionKind kind) {
  return static_cast<std::size_t>(kind);
}

void addClass(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

// A provider added to one widget's style context does not reach its children, so each label that
// uses kStyle has to pass through here itself.
GtkWidget* styled(GtkWidget* widget, GtkCssProvider* css) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return widget;
}

GtkWidget* label(const std::string& text, std::initializer_list<const char*> classes,
                 GtkCssProvider* css) {
  GtkWidget* widget = styled(gtk_label_new(text.c_str()), css);
  gtk_label_set_xalign(GTK_LABEL(widget), 0);
  for (const char* name : classes) addClass(widget, name);
  return widget;
}

GtkWidget* wrapping(GtkWidget* widget) {
  gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(widget), 1);  // width comes from the request below
  gtk_widget_set_size_request(widget, kTextWidth, -1);
  return widget;
}

}  // namespace

class PermissionsWindow::Surface final : public PermissionsSurface {
 public:
  explicit Surface(DesktopSession session) : session_(session) {}
  // The dialog goes first, while its destroy handler can still clear explanation_. The hide
  // handler is then cut off, because destroying a window that is still up also hides it, and
  // hidden() would call the controller from a half-destroyed surface.
  ~Surface() override {
    if (explanation_ != nullptr) gtk_widget_destroy(explanation_);
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
  }

  // Must run before build(): the handlers connected there use controller_ without a null check. It
  // cannot be a constructor argument, since the controller's own constructor needs the surface.
  void attach(PermissionsController& controller) { controller_ = &controller; }

  void build() override {
    // The window's own style, given to each of its labels (not to the whole screen).
    css_.reset(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css_.get(), kStyle, -1, nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, kPermissionsTitle);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // The close box hides the window, which is kept for the next show.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    // Both ways of closing end in this signal, the close box through gtk_widget_hide_on_delete and
    // close() through gtk_widget_hide, so the controller hears of either in one place.
    g_signal_connect(window_, "hide", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<Surface*>(self)->hidden();
                     }),
                     this);

    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(stack, 20);
    gtk_widget_set_margin_bottom(stack, 20);
    gtk_widget_set_margin_start(stack, 22);
    gtk_widget_set_margin_end(stack, 22);
    GtkBox* box = GTK_BOX(stack);
    gtk_box_pack_start(box, label(kPermissionsHeading, {"tolvin-heading"}, css_.get()), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(box, wrapping(label(kPermissionsExplanation, {"dim-label"}, css_.get())),
                       FALSE, FALSE, 0);
    for (const PermissionKind kind : kPermissionKinds) addRow(box, kind);
    gtk_box_pack_start(
        box,
        wrapping(label(permissionsFootnote(session_), {"dim-label", "tolvin-small"}, css_.get())),
        FALSE, FALSE, 0);
    GtkWidget* footer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* done = gtk_button_new_with_label(kDoneButton);
    g_signal_connect(done, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       static_cast<Surface*>(self)->controller_->close();
                     }),
                     this);
    gtk_box_pack_end(GTK_BOX(footer), done, FALSE, FALSE, 0);
    gtk_box_pack_end(box, footer, FALSE, FALSE, 0);

    // The content, insets included, is 520 × 360.
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(content_, kContentWidth, kContentHeight);
    gtk_box_pack_start(GTK_BOX(content_), stack, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), content_);
    // Shows the content only; the window itself stays hidden until present(). Running this again
    // later would bring back Allow buttons that showRow() has hidden.
    gtk_widget_show_all(content_);
    // Return presses "Done", whichever button has the focus.
    gtk_widget_set_can_default(done, TRUE);
    gtk_window_set_default(window, done);
    gtk_widget_grab_focus(done);
  }

  void showRow(PermissionKind kind, const RowLook& look) override {
    const Row& row = rows_[indexOf(kind)];
    gtk_label_set_text(GTK_LABEL(row.status), look.status.c_str());
    GtkStyleContext* style = gtk_widget_get_style_context(row.status);
    const bool allowed = look.tone == StatusTone::allowed;
    (allowed ? gtk_style_context_add_class : gtk_style_context_remove_class)(style,
                                                                             "tolvin-allowed");
    (allowed ? gtk_style_context_remove_class : gtk_style_context_add_class)(style, "dim-label");
    gtk_widget_set_visible(row.button, look.buttonShown);
  }

  void present() override {
    GtkWindow* window = GTK_WINDOW(window_);
    // Centred on every show, not only the first: a window moved away comes back to the middle.
    GtkRequisition size;
    gtk_widget_get_preferred_size(window_, nullptr, &size);
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display may name no primary monitor; its first one then stands in. With no monitor at all,
    // centre stays empty and the window is not moved.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    std::optional<std::pair<int, int>> centre;
    if (monitor != nullptr) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      // A work area of 1920 × 1050 at (0, 30) and a 520 × 360 window give x = 0 + 1400 / 2 = 700
      // and y = 30 + 690 / 2 = 375. The area's own origin counts because a monitor need not start
      // at (0, 0).
      centre = {area.x + (area.width - size.width) / 2, area.y + (area.height - size.height) / 2};
    }
    // Placed before mapping for the first show; GTK keeps a hidden window's last position
    // for the later ones, so it is moved again once mapped.
    if (centre) gtk_window_move(window, centre->first, centre->second);
    gtk_window_present(window);
    if (centre) gtk_window_move(window, centre->first, centre->second);
  }

  // Hides rather than destroys, so the widgets last until the next show. Hiding a window that is
  // already hidden emits no signal, so a second close() does not reach hidden().
  void close() override {
    if (window_ != nullptr) gtk_widget_hide(window_);
  }

  bool visible() const override { return window_ != nullptr && gtk_widget_get_visible(window_); }

  void explain(PermissionKind kind, const std::string& text) override {
    // The old dialog's destroy handler runs inside this call and nulls explanation_; if it ran
    // after the new dialog was stored, it would wipe the new pointer.
    if (explanation_ != nullptr) gtk_widget_destroy(explanation_);
    explanation_ = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT,
                                          GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                          permissionRowText(kind, session_).title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(explanation_), "%s", text.c_str());
    g_signal_connect(explanation_, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    g_signal_connect(explanation_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<Surface*>(self)->explanation_ = nullptr;
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(explanation_));
  }

  GtkWidget* window() const { return window_; }

  void snapshot(const std::string& path) const {
    if (window_ == nullptr || !gtk_widget_get_realized(content_)) return;
    const int width = gtk_widget_get_allocated_width(content_);
    const int height = gtk_widget_get_allocated_height(content_);
    if (width <= 0 || height <= 0) return;
    // Twice the size in pixels, so 520 × 360 becomes 1040 × 720, with cairo scaled by 2 to keep
    // drawing in widget units. Cairo returns a surface object even on failure, hence the status
    // check and the destroy outside it.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * 2, height * 2);
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
      cairo_t* cr = cairo_create(image);
      cairo_scale(cr, 2, 2);
      // The window's background under the content, as the window shows it.
      gtk_render_background(gtk_widget_get_style_context(window_), cr, 0, 0, width, height);
      gtk_widget_draw(content_, cr);
      cairo_destroy(cr);
      cairo_surface_flush(image);
      cairo_surface_write_to_png(image, path.c_str());  // a failed write reports nothing
    }
    cairo_surface_destroy(image);
  }

 private:
  struct Row {
    GtkWidget* status = nullptr;
    GtkWidget* button = nullptr;
  };
  struct Click {
    Surface* surface;
    PermissionKind kind;
  };

  void addRow(GtkBox* box, PermissionKind kind) {
    const PermissionRowText text = permissionRowText(kind, session_);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_box_pack_start(GTK_BOX(texts), label(text.title, {"tolvin-row-title"}, css_.get()), FALSE,
                       FALSE, 0);
    // Wrapped within the width the status and the button leave, however long the text.
    GtkWidget* explanation = label(text.explanation, {"dim-label", "tolvin-small"}, css_.get());
    gtk_label_set_line_wrap(GTK_LABEL(explanation), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(explanation), 1);
    gtk_box_pack_start(GTK_BOX(texts), explanation, FALSE, FALSE, 0);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(row), texts, TRUE, TRUE, 0);  // the flexible space follows it
    Row& record = rows_[indexOf(kind)];
    record.status = styled(gtk_label_new(""), css_.get());
    gtk_label_set_xalign(GTK_LABEL(record.status), 1);
    gtk_box_pack_start(GTK_BOX(row), record.status, FALSE, FALSE, 0);
    record.button = gtk_button_new_with_label(kAllowButton);
    // With this on, a focused Allow button would take Return for itself instead of leaving it to
    // the window's default button.
    gtk_widget_set_receives_default(record.button, FALSE);
    gtk_widget_set_valign(record.button, GTK_ALIGN_CENTER);
    // GTK keeps the address of this slot, so it must stay put as long as the button lives: clicks_
    // is a fixed array inside the surface, whose destructor destroys the window.
    clicks_[indexOf(kind)] = Click{this, kind};
    g_signal_connect(record.button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                       const auto* click = static_cast<Click*>(data);
                       click->surface->controller_->allow(click->kind);
                     }),
                     &clicks_[indexOf(kind)]);
    gtk_box_pack_start(GTK_BOX(row), record.button, FALSE, FALSE, 0);
    gtk_box_pack_start(box, row, FALSE, FALSE, 0);
  }

  // The dialog is tied to the window's destruction, and hiding destroys nothing, so it would stay
  // on screen alone unless removed here.
  void hidden() {
    if (explanation_ != nullptr) gtk_widget_destroy(explanation_);
    controller_->windowClosed();
  }

  PermissionsController* controller_ = nullptr;
  GObjectPtr<GtkCssProvider> css_;
  const DesktopSession session_;
  GtkWidget* window_ = nullptr;
  GtkWidget* content_ = nullptr;
  // Set only while a dialog exists; the dialog's destroy handler resets it, so a non-null value
  // can be destroyed.
  GtkWidget* explanation_ = nullptr;
  std::array<Row, 3> rows_{};
  std::array<Click, 3> clicks_{};
};

PermissionsWindow::PermissionsWindow(Permissions& permissions, Notifier& notifier, Prefs& prefs,
                                     ScheduleAfter after,
                                     std::function<bool(PermissionKind)> openSettings,
                                     DesktopAccess desktop)
    : surface_(std::make_unique<Surface>(desktop.session)) {
  // An empty function stands for the default. Both are filled in before the controller is made,
  // because the moves below hand them over.
  if (!after) {
    after = [](std::chrono::milliseconds delay, std::function<void()> work) {
      MainQueue::main().after(delay, std::move(work));
    };
  }
  if (!openSettings) openSettings = openSettingsProgram;
  controller_ = std::make_unique<PermissionsController>(
      *surface_, PermissionsDeps{permissions, notifier, prefs, std::move(after),
                                 std::move(openSettings), std::move(desktop)});
  surface_->attach(*controller_);
}

// The window goes first: its signal handlers reach the controller.
PermissionsWindow::~PermissionsWindow() {
  // Members are destroyed in reverse order of declaration, which would take the controller first;
  // the explicit reset turns that round.
  surface_.reset();
}

void PermissionsWindow::show() {
  controller_->show();
}
void PermissionsWindow::close() {
  controller_->close();
}
bool PermissionsWindow::isVisible() const {
  return controller_->isVisible();
}
void PermissionsWindow::setOnAllGranted(std::function<void()> onAllGranted) {
  controller_->setOnAllGranted(std::move(onAllGranted));
}
bool PermissionsWindow::agentPermissionsOK(Permissions& permissions) {
  return PermissionsController::agentPermissionsOK(permissions);
}
void PermissionsWindow::snapshot(const std::string& path) const {
  surface_->snapshot(path);
}
void PermissionsWindow::allow(PermissionKind kind) {
  controller_->allow(kind);
}
void* PermissionsWindow::window() const {
  return surface_->window();
}
bool PermissionsWindow::refreshing() const {
  return controller_->refreshing();
}

}  // namespace tolvin
