/*
 * Builds each question as a GTK message dialog and returns once runModalDialog gives a response.
 * The two yes-or-no questions share one helper that turns the response into a bool, while the
 * pause warning has a single button. The main loop runs while a dialog is open, so callers can be
 * entered again before their answer arrives.
 */
#include "shell/questions_gtk.h"

#include <gtk/gtk.h>

#include "shell/modal_dialog_gtk.h"

namespace tolvin {
namespace {

// GTK's built-in responses are negative, so closing the dialog (GTK_RESPONSE_DELETE_EVENT) can
// equal neither value.
enum Answer { kYes = 1, kNo = 2 };

// Runs the question; true only when the person chose `yes` (closing it or Escape is a no).
bool ask(const std::string& message, const std::string& text, const char* yes, const char* no) {
  // The text is an argument to "%s", so a percent sign in it is shown as it stands instead of
  // being read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), no, kNo);
  gtk_dialog_add_button(GTK_DIALOG(dialog), yes, kYes);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kYes);
  return runModalDialog(GTK_DIALOG(dialog)) == kYes;
}

}  // namespace

bool GtkQuestions::letAgentsUseComputer() {
  return ask("Let your Tolvin agents use this computer?",
             "When you ask them to, agents can see the screen and use the mouse and keyboard to "
             "work in your apps. A banner shows while they work, with a Stop button, and "
             "anything that sends, submits, pays or deletes asks you first. You can change this "
             "any time from the Tolvin icon in the tray.",
             "Allow", "Not now");
}

bool GtkQuestions::restartToUpdate(const std::string& version) {
  return ask("Update ready",
             "Restart to finish installing Tolvin " + version +
                 ". Your agents and work will be right where you left them.",
             "Update", "Not now");
}

void GtkQuestions::pauseNotSaved(const std::string& settingsPath) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                             "Tolvin couldn't save the pause");
  // Here the literal itself is the format and the path fills its %s, so a percent sign added to
  // this wording must be doubled.
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog),
      "Tolvin can't write its settings file (%s). Your agents stay paused until Tolvin quits, "
      "but they will be on again the next time it starts. Make the file writable, then pause "
      "them again to keep them paused.",
      settingsPath.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // OK and closing the dialog mean the same, so the response is dropped.
  runModalDialog(GTK_DIALOG(dialog));
}

}  // namespace tolvin
