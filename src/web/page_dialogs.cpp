/*
 * Answers the page's script dialogs, file choosers and permission requests with GTK dialogs that
 * do not block the main loop. Each signal handler builds a dialog, takes a reference on WebKit's
 * request and returns TRUE, which tells WebKit that the answer will come later. The matching
 * "Answered" function then passes on the answer, drops that reference and destroys the dialog.
 * Requests of other kinds return FALSE and stay with WebKit.
 */
#include "web/page_dialogs.h"

#include <webkit2/webkit2.h>

#include "web/app_page.h"
#include "web/committed_page.h"
#include "web/message_sheet.h"
#include "web/url.h"

namespace tolvin {
namespace {

constexpr int kPromptFieldWidth = 280;

// A script dialog waiting for the person's answer, with the field of a prompt.
struct OpenScriptDialog {
  // An owned reference, released in scriptDialogAnswered.
  WebKitScriptDialog* dialog;
  // Null except for a prompt; it belongs to the dialog widget and goes with it.
  GtkWidget* field;
};

// Closing the dialog by its window button or Escape arrives as a response other than OK, so it
// counts as Cancel: a confirm answers false. The widget is destroyed last because the prompt's
// text is read from a field inside it.
void scriptDialogAnswered(GtkDialog* widget, int response, gpointer data) {
  auto* open = static_cast<OpenScriptDialog*>(data);
  const bool ok = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->dialog, ok);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Cancel answers null whatever was typed; WebKit's default for an unset text.
      if (ok)
        webkit_script_dialog_prompt_set_text(open->dialog,
                                             gtk_entry_get_text(GTK_ENTRY(open->field)));
      break;
    default:
      break;
  }
  // Lets the waiting script go on, so the answer has to be set before this.
  webkit_script_dialog_close(open->dialog);
  webkit_script_dialog_unref(open->dialog);
  delete open;
  gtk_widget_destroy(GTK_WIDGET(widget));
}

void fileChooserAnswered(GtkDialog* widget, int response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(widget));
    GPtrArray* names = g_ptr_array_new();
    // The array only borrows the name strings, which the list owns. Both must stay alive until
    // WebKit has been given the names, and the list is freed after that.
    for (GSList* f = files; f != nullptr; f = f->next) g_ptr_array_add(names, f->data);
    // WebKit finds the end of the names by this null.
    g_ptr_array_add(names, nullptr);
    webkit_file_chooser_request_select_files(request,
                                             reinterpret_cast<const char* const*>(names->pdata));
    g_ptr_array_free(names, TRUE);
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  // Balances the reference taken when the signal was connected.
  g_object_unref(request);
  gtk_widget_destroy(GTK_WIDGET(widget));
}

// Anything but Allow denies, including closing the dialog unanswered.
void permissionAnswered(GtkDialog* widget, int response, gpointer data) {
  auto* request = static_cast<WebKitPermissionRequest*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  g_object_unref(request);
  gtk_widget_destroy(GTK_WIDGET(widget));
}

}  // namespace

PageDialogs::PageDialogs(WebKitWebView* web, const std::string& base) : web_(web), base_(base) {
  followCommittedPage(web_);
  g_signal_connect(web_, "script-dialog", G_CALLBACK(&PageDialogs::scriptDialog), this);
  g_signal_connect(web_, "run-file-chooser", G_CALLBACK(&PageDialogs::fileChooser), this);
  g_signal_connect(web_, "permission-request", G_CALLBACK(&PageDialogs::permission), this);
}

PageDialogs::~PageDialogs() {
  // Removes all three connections at once, matched by the data pointer they share, so the web view
  // cannot call into a destroyed object.
  g_signal_handlers_disconnect_by_data(web_, this);
}

int PageDialogs::scriptDialog(WebKitWebView* web, WebKitScriptDialog* dialog, void*) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
      type != WEBKIT_SCRIPT_DIALOG_PROMPT) {
    return FALSE;  // leaving the page: WebKit's own question
  }
  GtkWidget* widget = gtk_message_dialog_new(
      windowOf(GTK_WIDGET(web)),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    gtk_dialog_add_button(GTK_DIALOG(widget), "Cancel", GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(widget), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  GtkWidget* field = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    field = gtk_entry_new();
    const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
    // GTK's entry does not take a null text.
    gtk_entry_set_text(GTK_ENTRY(field), text != nullptr ? text : "");
    // Enter in the field acts as the default response, which is OK.
    gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
    gtk_widget_set_size_request(field, kPromptFieldWidth, -1);
    gtk_container_add(
        GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget))), field);
    // Showing the dialog does not show children added to it by hand.
    gtk_widget_show(field);
  }
  // WebKit's dialog would end when this handler returns; the extra reference keeps it, and the
  // page's script, waiting for the answer.
  auto* open = new OpenScriptDialog{webkit_script_dialog_ref(dialog), field};
  g_signal_connect(widget, "response", G_CALLBACK(scriptDialogAnswered), open);
  gtk_widget_show(widget);
  return TRUE;
}

int PageDialogs::fileChooser(WebKitWebView* web, WebKitFileChooserRequest* request, void*) {
  GtkWidget* widget = gtk_file_chooser_dialog_new(
      nullptr, windowOf(GTK_WIDGET(web)), GTK_FILE_CHOOSER_ACTION_OPEN, "Cancel",
      GTK_RESPONSE_CANCEL, "Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(widget),
                                       webkit_file_chooser_request_get_select_multiple(request));
  // Any file may be chosen: the page's accept list is a hint the page checks itself.
  g_signal_connect(widget, "response", G_CALLBACK(fileChooserAnswered), g_object_ref(request));
  gtk_widget_show(widget);
  return TRUE;
}

// Only camera, microphone and screen requests are handled. The app's page may be granted at once;
// otherwise the person is asked, with the host and the devices named in the question.
int PageDialogs::permission(WebKitWebView* web, WebKitPermissionRequest* request, void* data) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* self = static_cast<PageDialogs*>(data);
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  const bool camera = webkit_user_media_permission_is_for_video_device(media);
  const bool microphone = webkit_user_media_permission_is_for_audio_device(media);
  const bool screen = webkit_user_media_permission_is_for_display_device(media);
  // The page on screen asks, not the one that may be loading meanwhile.
  const auto url = committedPageUrl(web);
  // Any request that includes the screen passes false here, even together with a camera.
  if (mediaDecision((camera || microphone) && !screen, self->base_, url) == MediaDecision::grant) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  // The screen is named first and alone; camera and microphone are named together only when both
  // are asked for.
  const std::string what = screen                 ? "your screen"
                           : camera && microphone ? "your camera and microphone"
                           : camera               ? "your camera"
                                                  : "your microphone";
  // The host with its port when one is written: another port of the app's host is another
  // site, and the question must not read as the app's own.
  std::optional<std::string> host = url ? urlHost(*url) : std::nullopt;
  if (const auto origin = url ? urlOrigin(*url) : std::nullopt; host && origin && origin->port) {
    const bool usual = (origin->scheme == "http" && *origin->port == 80) ||
                       (origin->scheme == "https" && *origin->port == 443);
    if (!usual) *host += ":" + std::to_string(*origin->port);
  }
  GtkWidget* widget = gtk_message_dialog_new(
      windowOf(GTK_WIDGET(web)),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Allow %s to use %s?",
      host.value_or("this page").c_str(), what.c_str());
  gtk_dialog_add_button(GTK_DIALOG(widget), "Don't Allow", GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(widget), "Allow", GTK_RESPONSE_ACCEPT);
  // The request is kept alive by this reference until permissionAnswered releases it.
  g_signal_connect(widget, "response", G_CALLBACK(permissionAnswered), g_object_ref(request));
  gtk_widget_show(widget);
  return TRUE;
}

}  // namespace tolvin
