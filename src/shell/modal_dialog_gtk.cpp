#include "shell/modal_dialog_gtk.h"

#include <gtk/gtk.h>

namespace tolvin {

int runModalDialog(GtkDialog* dialog) {
  gtk_window_set_title(GTK_WINDOW(dialog), "Tolvin");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_present(GTK_WINDOW(dialog));
  const int answer = gtk_dialog_run(dialog);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  return answer;
}

}  // namespace tolvin
