// The questions (and the one notice) as the person sees them on the shared X display, answered with
// a click (or Escape) through XTest.
#include "shell/questions_gtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "shell/gtk_test_support.h"

namespace tolvin {
namespace {

using testing::buttonLabels;

class GtkQuestionsTest : public ::testing::Test {
 protected:
  // Runs once, before the first test: GTK must be initialised before widgets are made, and the
  // check returns false when no display can be opened.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void TearDown() override { testing::settle(); }
  GtkQuestions questions_;
};

// Repeated here in full and not taken from the code under test, so a change of wording has to be
// made in both places.
constexpr const char* kFirstRunText =
    "When you ask them to, agents can see the screen and use the mouse and keyboard to work in "
    "your apps. A banner shows while they work, with a Stop button, and anything that sends, "
    "submits, pays or deletes asks you first. You can change this any time from the Tolvin icon "
    "in the tray.";

TEST_F(GtkQuestionsTest, EachQuestionShowsItsTextsModallyAndAnswersWithTheButtonPressed) {
  struct Case {
    const char* name;
    std::function<bool(Questions&)> ask;
    const char* message;
    const char* text;
    std::vector<std::string> buttons;  // left to right
    // The label must match one in `buttons`; a label that is not found ends the dialog with no
    // press recorded and fails the case.
    const char* press;                 // a button's label, or none for Escape
    bool answer;
  };
  const std::vector<std::string> firstRunButtons = {"Not now", "Allow"};
  const std::vector<std::string> restartButtons = {"Not now", "Update"};
  const auto firstRun = [](Questions& q) { return q.letAgentsUseComputer(); };
  // The version passed here must reappear in restartText, just as the settings path below must
  // reappear in pauseNotSavedText.
  const auto restart = [](Questions& q) { return q.restartToUpdate("2.4.1"); };
  const char* restartText =
      "Restart to finish installing Tolvin 2.4.1. Your agents and work will be right where you "
      "left them.";
  // A notice: it answers nothing.
  const auto pauseNotSaved = [](Questions& q) {
    q.pauseNotSaved("/home/erin/.config/app.tolvin.Tolvin/settings.json");
    // The constant gives the notice the same signature as the questions; its row expects false, so
    // the answer check says nothing about the notice itself.
    return false;
  };
  const char* pauseNotSavedText =
      "Tolvin can't write its settings file (/home/erin/.config/app.tolvin.Tolvin/settings.json). "
      "Your agents stay paused until Tolvin quits, but they will be on again the next time it "
      "starts. Make the file writable, then pause them again to keep them paused.";
  const Case cases[] = {
      {"first run, Allow", firstRun, "Let your Tolvin agents use this computer?", kFirstRunText,
       firstRunButtons, "Allow", true},
      {"first run, Not now", firstRun, "Let your Tolvin agents use this computer?", kFirstRunText,
       firstRunButtons, "Not now", false},
      {"first run, Escape", firstRun, "Let your Tolvin agents use this computer?", kFirstRunText,
       firstRunButtons, nullptr, false},
      {"restart, Update", restart, "Update ready", restartText, restartButtons, "Update", true},
      {"restart, Not now", restart, "Update ready", restartText, restartButtons, "Not now", false},
      {"pause not saved",
       pauseNotSaved,
       "Tolvin couldn't save the pause",
       pauseNotSavedText,
       {"OK"},
       "OK",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Seen {
      std::string message, text;
      std::vector<std::string> buttons;
      bool modal = false;
      bool pressed = false;
    } seen;
    // Registered before the question is asked, because the call below returns only with the
    // answer. The handler does its work during that call, which is why it may hold `seen` and `c`
    // by reference.
    testing::whenDialogShown(GTK_TYPE_MESSAGE_DIALOG, [&](GtkDialog* dialog) {
      // Texts, buttons and modality are copied out before the press, while the dialog is still
      // open. `pressed` is left out of the list and so starts as false. The comparison with 0
      // turns GTK's integer gboolean into a bool, which braces would otherwise reject as
      // narrowing.
      seen = {testing::messageText(dialog), testing::secondaryText(dialog), buttonLabels(dialog),
              gtk_window_get_modal(GTK_WINDOW(dialog)) != 0};
      if (c.press == nullptr) {
        testing::pressKey("Escape");
        seen.pressed = true;
      } else if (GtkWidget* b = testing::button(dialog, c.press)) {
        testing::click(b);
        seen.pressed = true;
      } else {
        // Without a response the question would keep waiting and the test would hang. `pressed`
        // stays false, so the failure is reported as a missing button.
        gtk_dialog_response(dialog, GTK_RESPONSE_NONE);  // let the question end
      }
    });
    const bool answer = c.ask(questions_);
    EXPECT_TRUE(seen.pressed) << "no such button";
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(seen.message, c.message);
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(seen.buttons, c.buttons);
    EXPECT_TRUE(seen.modal);
    // Lets this dialog's closing finish before the next case waits for one of the same type.
    testing::settle();
  }
}

}  // namespace
}  // namespace tolvin
