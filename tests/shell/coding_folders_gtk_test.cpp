// The "Coding folders" dialog and the folder chooser on the shared X display, pressed through
// XTest, with the folders in a real settings file.
#include "shell/coding_folders_gtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "coder/local_coder.h"
#include "core/prefs.h"
#include "fakes/fake_sleeper.h"
#include "shell/gtk_test_support.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using testing::buttonLabels;

// Starts with a blank line because the dialog puts it after the folder list, or after the sentence
// that there are none.
constexpr const char* kPurpose =
    "\n\nTolvin agents can run coding tasks in these folders with your own Claude Code or Codex. "
    "Each task saves a git checkpoint first.";

// Runs the real dialog over a real LocalCoder and replaces only the folder chooser, whose answer a
// test sets in chosen_. The counters record how often the chooser ran and how often the dialog
// reported that it closed.
class CodingFoldersDialogTest : public ::testing::Test {
 protected:
  // gtk_init_check reports a display that cannot be opened, where gtk_init would end the whole
  // test program.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void SetUp() override {
    // The tests compare paths as text, so symbolic links in the temporary path are resolved once
    // here.
    root_ = fs::canonical(tmp_.path());
    // Two folders lie under the pretended home and one outside it, to cover both the shortened and
    // the full form in the list.
    for (const char* name : {"home/p/app", "home/p/web", "srv/lib"}) {
      fs::create_directories(root_ / name);
    }
  }
  void TearDown() override { testing::settle(); }

  std::string home() const { return (root_ / "home/p").string(); }
  std::string at(const char* name) const { return (root_ / name).string(); }

  struct Seen {
    std::string message, text;
    std::vector<std::string> buttons;
    bool pressed = false;
  };
  // Shows the dialog, presses `press` when it is up; what it showed.
  Seen run(const std::string& press) {
    Seen seen;
    // Registered before the dialog opens, because the showing call below comes back only after a
    // button has been pressed, and seen is read straight after it.
    testing::whenDialogShown(GTK_TYPE_MESSAGE_DIALOG, [&](GtkDialog* dialog) {
      seen = {testing::messageText(dialog), testing::secondaryText(dialog), buttonLabels(dialog)};
      if (GtkWidget* b = testing::button(dialog, press)) {
        testing::click(b);
        seen.pressed = true;
      } else {
        // Without the wanted button the dialog still has to end, or the test would hang; pressed
        // stays false and fails the check below.
        gtk_dialog_response(dialog, GTK_RESPONSE_NONE);
      }
    });
    showCodingFolders(
        coder_, home(), [&] { ++closed_; },
        [&] {
          // Compares with the count before this run: the first chooser expects 0 closings, the
          // second expects 1. A test that presses Done before adding a folder would therefore
          // break this check.
          EXPECT_EQ(closed_, chooserRuns_++) << "the status menu is rebuilt only after the chooser";
          return chosen_;
        });
    EXPECT_TRUE(seen.pressed) << "no button " << press;
    return seen;
  }

  testing::TempDir tmp_;
  fs::path root_;
  testing::FakeSleeper sleeper_;
  // The sleeper comes before the preferences and both before the coder, since members are
  // initialised in this order and the coder is built from the other two.
  Prefs prefs_{tmp_.path() / "settings.json", sleeper_};
  LocalCoder coder_{CoderContext{prefs_, sleeper_, "", "/bin/false"}};
  // No value stands for a cancelled chooser.
  std::optional<std::vector<std::string>> chosen_;
  int chooserRuns_ = 0;
  int closed_ = 0;
};

TEST_F(CodingFoldersDialogTest, WithoutFoldersSaysSoAndOffersOnlyAddAndDone) {
  const Seen seen = run("Done");
  EXPECT_EQ(seen.message, "Coding folders");
  EXPECT_EQ(seen.text, std::string("No folders yet.") + kPurpose);
  EXPECT_EQ(seen.buttons, (std::vector<std::string>{"Add folder\u2026", "Done"}));
  EXPECT_TRUE(coder_.folders().empty());
  EXPECT_EQ(chooserRuns_, 0);
  // Closing is reported even when nothing was changed.
  EXPECT_EQ(closed_, 1);
}

TEST_F(CodingFoldersDialogTest, ListsTheFoldersAndRemoveAllEmptiesTheListAtOnce) {
  coder_.setFolders({at("home/p/app"), at("srv/lib")});
  const Seen seen = run("Remove all");
  // The folder under the home is shown as ~/app, while srv/lib, outside it, keeps its full path.
  EXPECT_EQ(seen.text, "\u2022 ~/app\n\u2022 " + at("srv/lib") + kPurpose);
  EXPECT_EQ(seen.buttons, (std::vector<std::string>{"Add folder\u2026", "Done", "Remove all"}));
  EXPECT_TRUE(coder_.folders().empty());
  EXPECT_EQ(closed_, 1);
}

TEST_F(CodingFoldersDialogTest, AddFolderAppendsTheNewChoicesAndCancellingChangesNothing) {
  coder_.setFolders({at("home/p/app")});
  // One new folder, one already listed and one with a trailing slash: the list keeps its old entry
  // first, skips the repeat and stores the last without the slash.
  chosen_ = std::vector<std::string>{at("srv/lib"), at("home/p/app"), at("home/p/web") + "/"};
  run("Add folder\u2026");
  EXPECT_EQ(chooserRuns_, 1);
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(coder_.folders(),
            (std::vector<std::string>{at("home/p/app"), at("srv/lib"), at("home/p/web")}));

  chosen_.reset();  // cancelled
  run("Add folder\u2026");
  EXPECT_EQ(chooserRuns_, 2);
  EXPECT_EQ(closed_, 2);
  EXPECT_EQ(coder_.folders().size(), 3u);

  run("Done");  // the dialog is opened again to see the list; Done changes nothing
  EXPECT_EQ(chooserRuns_, 2);
  EXPECT_EQ(coder_.folders().size(), 3u);
}

// The desktop's chooser: folders only, several at once, "Allow", the message; the folder it
// shows is the answer when nothing in it is selected.
TEST_F(CodingFoldersDialogTest, TheChooserPicksFoldersWithAllowAndCancelGivesNone) {
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "Allow" : "Cancel");
    struct Seen {
      // The starting values differ from the expected ones, so a handler that did not run cannot
      // pass the checks after it.
      GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
      bool multiple = false;
      std::string accept;
      bool message = false;
      bool pressed = false;
    } seen;
    const std::string folder = at("srv/lib");
    testing::whenDialogShown(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkDialog* dialog) {
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      seen.action = gtk_file_chooser_get_action(chooser);
      seen.multiple = gtk_file_chooser_get_select_multiple(chooser);
      // Found by its response and not by its label, so the label itself can be checked.
      GtkWidget* accept = gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_ACCEPT);
      seen.accept = accept ? gtk_button_get_label(GTK_BUTTON(accept)) : "";
      // Searches the widget tree depth first and stops at the first match. It is a std::function
      // because a lambda held in auto cannot call itself by name. The matching label must also be
      // visible.
      std::function<bool(GtkWidget*)> hasMessage = [&](GtkWidget* w) {
        if (GTK_IS_LABEL(w) && g_str_equal(gtk_label_get_text(GTK_LABEL(w)),
                                           "Choose project folders Tolvin agents may code in, "
                                           "using your own Claude Code or Codex.")) {
          return gtk_widget_get_visible(w) != 0;
        }
        bool found = false;
        if (GTK_IS_CONTAINER(w)) {
          GList* children = gtk_container_get_children(GTK_CONTAINER(w));
          for (GList* c = children; c != nullptr && !found; c = c->next) {
            found = hasMessage(GTK_WIDGET(c->data));
          }
          // Frees the list alone; the widgets in it still belong to their container.
          g_list_free(children);
        }
        return found;
      };
      seen.message = hasMessage(GTK_WIDGET(dialog));
      gtk_file_chooser_set_current_folder(chooser, folder.c_str());
      // The chooser changes folder asynchronously, and pressing Allow too early would answer with
      // the folder shown before. The returned name may be null and has to be freed on each turn.
      testing::pumpUntil([&] {
        gchar* current = gtk_file_chooser_get_current_folder(chooser);
        const bool there = current != nullptr && folder == current;
        g_free(current);
        return there;
      });
      testing::settle();
      GtkWidget* press =
          allow ? accept : gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_CANCEL);
      if (press != nullptr) {
        testing::click(press);
        seen.pressed = true;
      } else {
        // Ends the dialog when the button is missing, so that runFolderChooser returns and the
        // test fails instead of waiting.
        gtk_dialog_response(dialog, GTK_RESPONSE_NONE);
      }
    });
    const auto chosen = runFolderChooser();
    EXPECT_TRUE(seen.pressed);
    EXPECT_EQ(seen.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_TRUE(seen.multiple);
    EXPECT_EQ(seen.accept, "Allow");
    EXPECT_TRUE(seen.message);
    if (allow) {
      EXPECT_EQ(chosen, std::vector<std::string>{folder});
    } else {
      // Cancelling gives no value, which the caller can tell from an empty list.
      EXPECT_EQ(chosen, std::nullopt);
    }
    testing::settle();
  }
}

}  // namespace
}  // namespace tolvin
