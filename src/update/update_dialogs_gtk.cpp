/*
 * Shows the updater's messages and its download question through one modal dialog routine, which
 * waits in a nested main loop, so other main-loop work can still run before the answer comes. Web
 * addresses go to the desktop's default handler, and a failed launch is not reported.
 */
#include "update/update_dialogs_gtk.h"

#include <gtk/gtk.h>

namespace tolvin {
namespace {

// GTK's own response codes are negative, so closing the window can't be mistaken for either answer
// and counts as not downloading.
enum Answer { kDownload = 1, kLater = 2 };

// Runs a modal message dialog with `title` as its message and `text` below it; the answer.
int runDialog(const std::string& title, const std::string& text, bool offer) {
  // Passed through "%s" so that a percent sign in the title is shown, not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                             offer ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", title.c_str());
  if (!text.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Tolvin");
  if (offer) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Later", kLater);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Download", kDownload);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kDownload);
  }
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return answer;
}

}  // namespace

void GtkUpdateDialogs::alert(const std::string& title, const std::string& text) {
  runDialog(title, text, false);
}

bool GtkUpdateDialogs::offerDownload(const std::string& title, const std::string& text) {
  return runDialog(title, text, true) == kDownload;
}

void GtkUpdateDialogs::openUrl(const std::string& url) {
  g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
}

}  // namespace tolvin
