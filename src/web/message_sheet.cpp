/*
 * Finds the window around a widget and shows a warning dialog over it without a nested main loop:
 * the dialog lives until its response signal destroys it.
 */
#include "web/message_sheet.h"

#include <gtk/gtk.h>

namespace tolvin {

GtkWindow* windowOf(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  // GTK hands back the topmost ancestor even when it is no window, so a widget not yet placed in
  // one gives null.
  return gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void showMessageSheet(GtkWidget* widget, const std::string& message, const std::string& detail) {
  GtkWidget* dialog =
      gtk_message_dialog_new(windowOf(widget), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                             GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  if (!detail.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace tolvin
