/*
 * Drives PageDialogs in a web view and checks that what a page asks for appears as a GTK dialog
 * and that the reply gets back to the page. Each test creates PageDialogs with the app's origin
 * before loading, then starts the request by script. It then waits with runUntil for the dialog,
 * answers it as a user would with gtk_dialog_response, and reads the outcome from a variable on
 * the page. The script must return before the dialog is answered, because the test itself has to
 * give that answer.
 */
#include "web/page_dialogs.h"

#include <fstream>

#include "support/temp_dir.h"
#include "web/web_view_fixture.h"

namespace tolvin::testing {
namespace {

class PageDialogsTest : public WebViewFixture {
 protected:
  PageDialogsTest() { server_.add("/", {.body = "<html><body>dialogs</body></html>"}); }
};

TEST_F(PageDialogsTest, AlertConfirmAndPromptAreAnsweredInDialogsOnTheWindow) {
  PageDialogs dialogs(web_, server_.origin());
  load(server_.origin() + "/");
  // alert, confirm and prompt hold up the page's script until they are answered. Run directly,
  // they would keep evaluate waiting for a reply that only the code after it gives, so a timer
  // starts them once evaluate is done. The array is built in order and assigned at the end, so
  // answers stays null until all five are through. alert returns nothing, hence the comma that
  // records 'alerted'.
  evaluate(
      "window.answers = null; setTimeout(function () { window.answers = ["
      " (alert('Saved'), 'alerted'), confirm('Delete?'), confirm('Really?'),"
      " prompt('Name?', 'Ada'), prompt('Again?', 'Bo')]; }, 0); 1");
  // One dialog in the order the script opens them. Without typed, no text field is looked for.
  struct Step {
    std::string text;
    int response;
    std::optional<std::string> typed;
  };
  const Step steps[] = {
      {"Saved", GTK_RESPONSE_OK, std::nullopt},
      {"Delete?", GTK_RESPONSE_OK, std::nullopt},
      {"Really?", GTK_RESPONSE_CANCEL, std::nullopt},
      {"Name?", GTK_RESPONSE_OK, "Grace"},
      {"Again?", GTK_RESPONSE_CANCEL, "typed but cancelled"},
  };
  for (const auto& step : steps) {
    // The page opens the next dialog only after the last is answered, so there is exactly one at a
    // time.
    ASSERT_TRUE(runUntil([&] { return messageDialogs().size() == 1; })) << step.text;
    GtkWidget* dialog = messageDialogs()[0];
    EXPECT_EQ(dialogText(dialog), step.text);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_));
    if (step.typed) {
      GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
      GList* children = gtk_container_get_children(GTK_CONTAINER(area));
      GtkWidget* field = nullptr;
      // The entry is found by its type, not by its position among the message area's children.
      for (GList* c = children; c != nullptr; c = c->next) {
        if (GTK_IS_ENTRY(c->data)) field = GTK_WIDGET(c->data);
      }
      // Frees the list but not the widgets in it. It comes before the assertion because a failed
      // ASSERT returns from the test at once.
      g_list_free(children);
      ASSERT_NE(field, nullptr);
      gtk_entry_set_text(GTK_ENTRY(field), step.typed->c_str());
    }
    gtk_dialog_response(GTK_DIALOG(dialog), step.response);
    // Without this wait the next step could find the dialog just answered and take it for its own.
    ASSERT_TRUE(runUntil([&] { return messageDialogs().empty(); }));
  }
  ASSERT_TRUE(runUntil([&] { return !evaluate("window.answers").is_null(); }));
  // OK gives true or the typed text, and Cancel gives false or null. "typed but cancelled" must
  // not reach the page, so the last value is null although the field held text.
  EXPECT_EQ(evaluate("window.answers"), Json({"alerted", true, false, "Grace", nullptr}));
}

TEST_F(PageDialogsTest, PromptOffersThePagesDefaultText) {
  PageDialogs dialogs(web_, server_.origin());
  load(server_.origin() + "/");
  // undefined marks "not answered yet", since null is what a cancelled prompt returns.
  evaluate(
      "window.answer = undefined; setTimeout(function () {"
      " window.answer = prompt('Name?', 'Ada'); }, 0); 1");
  ASSERT_TRUE(runUntil([&] { return messageDialogs().size() == 1; }));
  // The field is left as it opened, so the answer "Ada" shows that the default was filled in.
  gtk_dialog_response(GTK_DIALOG(messageDialogs()[0]), GTK_RESPONSE_OK);
  ASSERT_TRUE(runUntil([&] { return evaluate("window.answer !== undefined") == true; }));
  EXPECT_EQ(evaluate("window.answer"), "Ada");
}

// The file chooser of <input type=file>, on the window: cancelled, the page's input stays
// empty and hears "cancel"; a chosen file reaches the page.
TEST_F(PageDialogsTest, FileChooserCancelledLeavesThePagesInputEmpty) {
  PageDialogs dialogs(web_, server_.origin());
  // The page logs its input's events in order, so a test can tell a cancel from a change and see
  // that neither came twice.
  server_.add("/upload",
              {.body = "<html><body><input type=file id=f><script>window.events = [];"
                       "var f = document.getElementById('f');"
                       "f.addEventListener('cancel', function () { events.push('cancel'); });"
                       "f.addEventListener('change', function () { events.push('change'); });"
                       "</script></body></html>"});
  load(server_.origin() + "/upload");
  // Clicks the input and looks through all top-level windows for a visible file chooser, as the
  // dialog is not handed to the test. If none appears in time the result is null, so callers must
  // check it before use.
  const auto openChooser = [&]() -> GtkWidget* {
    evaluate("document.getElementById('f').click(); 1");
    GtkWidget* found = nullptr;
    runUntil([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w != nullptr; w = w->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
          found = GTK_WIDGET(w->data);
        }
      }
      g_list_free(windows);
      return found != nullptr;
    });
    return found;
  };

  GtkWidget* chooser = openChooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(window_));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(runUntil([&] { return evaluate("events.length") == 1; }));
  // One "cancel" and no "change": the page hears of the cancel, and the file list checked next is
  // still empty.
  EXPECT_EQ(evaluate("events"), Json({"cancel"}));
  EXPECT_EQ(evaluate("document.getElementById('f').files.length"), 0);

  TempDir dir;
  const auto file = dir.path() / "notes.txt";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // chooser looks at its folder.
  std::ofstream(file) << "notes";
  chooser = openChooser();
  ASSERT_NE(chooser, nullptr);
  // The chooser selects the file once it has read its folder.
  ASSERT_TRUE(gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), file.c_str()));
  ASSERT_TRUE(runUntil([&] {
    // The call returns a new string that must be freed, or null while nothing is selected.
    // Accepting before the name matches could send the page no file.
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool selected = chosen != nullptr && file == chosen;
    g_free(chosen);
    return selected;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(runUntil([&] { return evaluate("events.length") == 2; }));
  // The page was not reloaded, so the earlier "cancel" is still first in the list.
  EXPECT_EQ(evaluate("events"), Json({"cancel", "change"}));
  EXPECT_EQ(evaluate("document.getElementById('f').files[0].name"), "notes.txt");
}

// Camera and microphone: granted at once to an app page; a page of another host is asked
// about. While an app page loads in its place (the web view already names the app page), the
// page on screen is still the other host's and never gets them without a question.
TEST_F(PageDialogsTest, CameraIsGrantedToTheAppPageOnScreenOnly) {
  // Media streams must be enabled for getUserMedia to work, and the mock devices let the test run
  // on a machine without a camera.
  WebKitSettings* settings = webkit_web_view_get_settings(web_);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  PageDialogs dialogs(web_, server_.origin());
  // The script returns at once and leaves 'waiting' in window.camera until the promise settles,
  // then 'granted' or the error's name. It sets the variable anew on each run, so one page's
  // result cannot be taken for the next one's.
  const std::string askForCamera =
      "window.camera = 'waiting'; navigator.mediaDevices.getUserMedia({video: true}).then("
      " function () { window.camera = 'granted'; }, function (e) { window.camera = e.name; }); 1";
  const auto answered = [&] { return evaluate("window.camera") != "waiting"; };
  const std::string foreign = "http://localhost:" + std::to_string(server_.port()) + "/";

  load(server_.origin() + "/");
  evaluate(askForCamera);
  ASSERT_TRUE(runUntil(answered));
  EXPECT_EQ(evaluate("window.camera"), "granted");
  // The app page got its camera without a question, so no dialog may be left open.
  EXPECT_TRUE(messageDialogs().empty());

  load(foreign);
  evaluate(askForCamera);
  ASSERT_TRUE(runUntil([&] { return messageDialogs().size() == 1; }));
  // The question names host and port together, as the port is part of what tells one site from
  // another.
  EXPECT_EQ(dialogText(messageDialogs()[0]),
            "Allow localhost:" + std::to_string(server_.port()) + " to use your camera?");
  // While the dialog is open the page has no answer; only the response below settles its promise.
  EXPECT_EQ(evaluate("window.camera"), "waiting");
  gtk_dialog_response(GTK_DIALOG(messageDialogs()[0]), GTK_RESPONSE_REJECT);
  ASSERT_TRUE(runUntil(answered));
  EXPECT_EQ(evaluate("window.camera"), "NotAllowedError");

  // Another port of the app's host is another site: asked about too.
  PageServer otherPort;
  otherPort.add("/", {.body = "<html><body>other port</body></html>"});
  load(otherPort.origin() + "/");
  evaluate(askForCamera);
  ASSERT_TRUE(runUntil([&] { return messageDialogs().size() == 1; }));
  EXPECT_EQ(dialogText(messageDialogs()[0]),
            "Allow 127.0.0.1:" + std::to_string(otherPort.port()) + " to use your camera?");
  EXPECT_EQ(evaluate("window.camera"), "waiting");
  gtk_dialog_response(GTK_DIALOG(messageDialogs()[0]), GTK_RESPONSE_REJECT);
  ASSERT_TRUE(runUntil(answered));
  EXPECT_EQ(evaluate("window.camera"), "NotAllowedError");

  server_.add("/slow", {.body = "<html><body>slow</body></html>"});
  server_.hold("/slow");
  // The reply is held, so this load stays pending, and the wait below ends once the web view names
  // the new address.
  webkit_web_view_load_uri(web_, (server_.origin() + "/slow").c_str());
  ASSERT_TRUE(runUntil([&] {
    const char* uri = webkit_web_view_get_uri(web_);
    return uri != nullptr && uri == server_.origin() + "/slow";
  }));
  evaluate(askForCamera);
  // The engine may refuse on its own; if it asks, the question names the page on screen.
  ASSERT_TRUE(runUntil([&] { return !messageDialogs().empty() || answered(); }));
  if (!messageDialogs().empty()) {
    EXPECT_EQ(dialogText(messageDialogs()[0]),
              "Allow localhost:" + std::to_string(server_.port()) + " to use your camera?");
    gtk_dialog_response(GTK_DIALOG(messageDialogs()[0]), GTK_RESPONSE_REJECT);
    ASSERT_TRUE(runUntil(answered));
  }
  // Whether the request was refused by the engine or by the dialog, the one result ruled out is
  // 'granted'.
  EXPECT_NE(evaluate("window.camera"), "granted");
  server_.release();
}

}  // namespace
}  // namespace tolvin::testing
