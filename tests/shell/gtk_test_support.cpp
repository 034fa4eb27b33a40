/*
 * Sends keys and clicks to GTK windows through the X server and runs the default main context
 * until their effects show. XTest input goes to whatever has the focus or lies under the pointer,
 * so a window must be shown and focused first, and the loop pumped afterwards. A dialog's own
 * modal loop blocks the code that started it but still runs timeouts, so `whenDialogShown` has to
 * be called before the dialog runs; its handler can then use the button and text helpers. GTK must
 * be initialised on an X11 display, and the calls belong on its thread.
 */
#include "shell/gtk_test_support.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>

namespace tolvin::testing {
namespace {

::Display* xDisplay() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// XTest presses physical keys, so the keysym is turned into the keycode that carries it and no
// Shift is added: a plus is sent as "equal" with "Shift_L" held.
void fakeKey(const std::string& keysym, bool down) {
  ::Display* x = xDisplay();
  const KeyCode code = XKeysymToKeycode(x, XStringToKeysym(keysym.c_str()));
  XTestFakeKeyEvent(x, code, down ? True : False, CurrentTime);
}

// Walks the tree depth first in child order and stops at each button. Hidden buttons are left out.
// The widgets collected are borrowed; just the list that held them is freed.
void collectButtons(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  if (GTK_IS_BUTTON(widget)) {
    if (gtk_widget_get_visible(widget)) out.push_back(widget);
    return;
  }
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr; c = c->next) {
    collectButtons(GTK_WIDGET(c->data), out);
  }
  g_list_free(children);
}

std::vector<GtkWidget*> actionButtons(GtkDialog* dialog) {
  std::vector<GtkWidget*> buttons;
  collectButtons(GTK_WIDGET(dialog), buttons);
  return buttons;
}

// g_object_get hands out a copy of the string, which has to be freed; an unset property reads as
// "".
std::string propertyText(GtkDialog* dialog, const char* property) {
  gchar* text = nullptr;
  g_object_get(dialog, property, &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// What one watch keeps between polls. `polls` counts twice: first the wait for the dialog to show,
// then, started again at 0, the wait for it to end.
struct DialogWatch {
  GType type;
  std::function<void(GtkDialog*)> handle;
  int polls = 0;
  int steadyFor = 0;  // polls the dialog has had the focus at the same place
  int x = 0, y = 0;
  bool handled = false;
  GWeakRef dialog;  // the handled dialog, until it is gone
};

// Polls of 20 ms: how long a dialog may take to come up, and to end once handled.
constexpr int kShowPolls = 1500;
// At 20 ms each, 1500 polls allow about 30 s to come up and 1000 polls about 20 s to end.
constexpr int kEndPolls = 1000;

// The handled dialog while it still shows (a reference), else null.
GtkWidget* stillShowing(DialogWatch& watch) {
  // The weak reference yields null once the dialog is destroyed, otherwise a strong reference that
  // the caller must drop.
  auto* dialog = static_cast<GtkWidget*>(g_weak_ref_get(&watch.dialog));
  if (dialog != nullptr && !gtk_widget_get_mapped(dialog)) {
    g_object_unref(dialog);
    return nullptr;
  }
  return dialog;
}

}  // namespace

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of 0. The limit is looked at only between rounds, so a slow callback can overrun it.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(5000);
  }
  return true;
}

void settle() {
  // The round trip comes first, so events the server sent for earlier requests have arrived when
  // the loop below drains them.
  gdk_display_sync(gdk_display_get_default());
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool showFocused(GtkWindow* window) {
  gtk_widget_show_all(GTK_WIDGET(window));
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  // A current server time keeps the window manager from treating this as focus stealing. It needs
  // the GdkWindow, which exists only once the window has been shown.
  gtk_window_present_with_time(window, gdk_x11_get_server_time(gdkWindow));
  return pumpUntil([&] { return gtk_window_is_active(window) != 0; });
}

void pressKey(const std::string& keysym, const std::vector<std::string>& modifiers) {
  for (const auto& m : modifiers) fakeKey(m, true);
  fakeKey(keysym, true);
  fakeKey(keysym, false);
  // Released in reverse order, as fingers leave a chord.
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) fakeKey(*m, false);
  XFlush(xDisplay());
}

void click(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0, originX = 0, originY = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &originX, &originY);
  ::Display* d = xDisplay();
  // From the widget to its toplevel to the screen: a toplevel at x 100, a widget 10 inside it and
  // 80 wide give 100 + 10 + 40 = 150.
  XTestFakeMotionEvent(d, -1, originX + x + gtk_widget_get_allocated_width(widget) / 2,
                       originY + y + gtk_widget_get_allocated_height(widget) / 2, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
}

GtkWidget* menuItem(GtkWidget* bar, const std::string& menu, const std::string& title) {
  GtkWidget* found = nullptr;
  GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* t = tops; t != nullptr; t = t->next) {
    if (menu != gtk_menu_item_get_label(GTK_MENU_ITEM(t->data))) continue;
    GList* children = gtk_container_get_children(
        GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data))));
    for (GList* c = children; c != nullptr; c = c->next) {
      // Separators are passed over before their label is read. If a title occurs twice, the last
      // one wins.
      if (!GTK_IS_SEPARATOR_MENU_ITEM(c->data) &&
          title == gtk_menu_item_get_label(GTK_MENU_ITEM(c->data))) {
        found = GTK_WIDGET(c->data);
      }
    }
    g_list_free(children);
  }
  g_list_free(tops);
  return found;
}

void whenDialogShown(unsigned long dialogType, std::function<void(GtkDialog*)> handle) {
  auto watch = std::make_unique<DialogWatch>(DialogWatch{dialogType, std::move(handle)});
  // Done once the watch is at its final heap address, since a GWeakRef must not be moved after it
  // is initialised.
  g_weak_ref_init(&watch->dialog, nullptr);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<DialogWatch*>(data);
        if (w->handled) {
          // A click or key that went astray would leave the dialog's own loop running for
          // ever: after a generous while it is ended without an answer, and the test fails on
          // the answer instead of hanging.
          GtkWidget* dialog = stillShowing(*w);
          if (dialog == nullptr) return G_SOURCE_REMOVE;
          const bool waited = ++w->polls >= kEndPolls;
          if (waited) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NONE);
          // Dropped only after the response, whose handlers may destroy the dialog.
          g_object_unref(dialog);
          return waited ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        }
        GList* windows = gtk_window_list_toplevels();
        GtkDialog* found = nullptr;
        for (GList* l = windows; l != nullptr; l = l->next) {
          GtkWidget* window = GTK_WIDGET(l->data);
          GdkWindow* gdkWindow = gtk_widget_get_window(window);
          if (G_TYPE_CHECK_INSTANCE_TYPE(window, w->type) && gtk_widget_get_mapped(window) &&
              gdkWindow != nullptr && gdk_window_is_viewable(gdkWindow)) {
            found = GTK_DIALOG(window);
          }
        }
        g_list_free(windows);
        // Placed by the window manager (which then gives it the focus), drawn, and staying
        // where it is before anyone clicks it: on a busy machine that may take a while.
        const bool ready = found != nullptr && gtk_window_is_active(GTK_WINDOW(found));
        int x = 0, y = 0;
        if (ready) gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(found)), &x, &y);
        // The first ready poll counts 1 and five more at the same place make 6, so the handler
        // runs after about 100 ms of rest. A move starts again at 1, a lost focus at 0.
        if (ready && w->steadyFor > 0 && x == w->x && y == w->y) {
          ++w->steadyFor;
        } else {
          w->steadyFor = ready ? 1 : 0;
        }
        w->x = x;
        w->y = y;
        if (w->steadyFor > 5) {
          gdk_display_sync(gdk_display_get_default());
          // All of this is set before the handler runs, because the handler may destroy the dialog
          // and `found` must not be touched afterwards.
          w->handled = true;
          g_weak_ref_set(&w->dialog, found);
          w->polls = 0;
          w->handle(found);
          return G_SOURCE_CONTINUE;
        }
        return ++w->polls < kShowPolls ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      watch.release(),
      [](gpointer data) {
        // Called however the source ends, so the watch is freed exactly once, its weak reference
        // cleared first.
        auto* w = static_cast<DialogWatch*>(data);
        g_weak_ref_clear(&w->dialog);
        delete w;
      });
}

std::vector<std::string> buttonLabels(GtkDialog* dialog) {
  std::vector<std::string> labels;
  for (GtkWidget* b : actionButtons(dialog)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(b));
    labels.emplace_back(label ? label : "");
  }
  return labels;
}

GtkWidget* button(GtkDialog* dialog, const std::string& label) {
  for (GtkWidget* b : actionButtons(dialog)) {
    const char* l = gtk_button_get_label(GTK_BUTTON(b));
    if (l != nullptr && label == l) return b;
  }
  return nullptr;
}

std::string messageText(GtkDialog* dialog) {
  return propertyText(dialog, "text");
}

std::string secondaryText(GtkDialog* dialog) {
  return propertyText(dialog, "secondary-text");
}

}  // namespace tolvin::testing
