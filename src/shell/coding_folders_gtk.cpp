/*
 * Runs the dialogs through which a person picks the folders the coder may work in. The list dialog
 * shows the current folders and turns the answer into one action: add through a chooser, empty the
 * list, or nothing. The chooser is passed in as a function, so the adding step depends only on the
 * paths it returns. The coder holds the list; each change hands it a complete new one.
 */
#include "shell/coding_folders_gtk.h"

#include <gtk/gtk.h>

#include "coder/coding_folders.h"
#include "coder/local_coder.h"
#include "shell/modal_dialog_gtk.h"

namespace tolvin {
namespace {

// Positive, because GTK's own responses, such as the one for a closed window, are negative and so
// cannot be mistaken for these.
enum Answer { kAdd = 1, kDone = 2, kRemoveAll = 3 };

}  // namespace

std::optional<std::vector<std::string>> runFolderChooser() {
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      "Coding folders", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
      GTK_RESPONSE_CANCEL, "Allow", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
  // Local files only, since the result is read as file names rather than URIs.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  GtkWidget* message = gtk_label_new(
      "Choose project folders Tolvin agents may code in, using your own Claude Code or Codex.");
  gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
  gtk_widget_set_margin_top(message, 6);
  gtk_widget_set_margin_bottom(message, 6);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(chooser));
  gtk_box_pack_start(GTK_BOX(area), message, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(area), message, 0);
  gtk_widget_show(message);

  // The paths are read before the dialog goes.
  std::optional<std::vector<std::string>> chosen;
  // The handler writes into the local `chosen`, which outlives the modal run below.
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                     // Any other response leaves `chosen` without a value, which callers take as
                     // cancelled; that differs from an accepted but empty list.
                     if (response != GTK_RESPONSE_ACCEPT) return;
                     auto& out = *static_cast<std::optional<std::vector<std::string>>*>(data);
                     out.emplace();
                     GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                     for (GSList* f = files; f != nullptr; f = f->next) {
                       out->emplace_back(static_cast<const char*>(f->data));
                     }
                     // The strings were copied above, so the list and each name in it can be
                     // freed.
                     g_slist_free_full(files, g_free);
                   }),
                   &chosen);
  runModalDialog(GTK_DIALOG(chooser));
  return chosen;
}

void chooseCodingFolders(LocalCoder& coder, const FolderChooser& choose) {
  const auto chosen = choose();
  if (!chosen) return;
  // The current folders are read after the chooser has closed, and the merged list replaces the
  // old one whole.
  coder.setFolders(withChosenFolders(coder.folders(), *chosen));
}

void showCodingFolders(LocalCoder& coder, const std::string& home,
                       const std::function<void()>& onClosed, const FolderChooser& choose) {
  const CodingFoldersDialogText text = codingFoldersDialogText(coder.folders(), home);
  // The text goes through "%s", so a percent sign in it, or in a folder's name below, is not read
  // as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_NONE, "%s", text.message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.text.c_str());
  // Matched to text.buttons by position, so the two orders must agree and there may be at most
  // three buttons. With two, kRemoveAll is simply not offered.
  const Answer answers[] = {kAdd, kDone, kRemoveAll};
  for (std::size_t i = 0; i < text.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), text.buttons[i].c_str(), answers[i]);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAdd);
  switch (runModalDialog(GTK_DIALOG(dialog))) {
    case kAdd:
      chooseCodingFolders(coder, choose);
      break;
    case kRemoveAll:
      coder.setFolders({});
      break;
    default:  // "Done", Escape, the window closed
      break;
  }
  // Placed after the switch so that it runs for every answer, once any change to the folders is
  // made; it may be empty.
  if (onClosed) onClosed();
}

}  // namespace tolvin
