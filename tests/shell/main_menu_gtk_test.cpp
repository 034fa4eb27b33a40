// The main menu bar as built in a window on the shared X display: its menus, items and keys,
// and keys pressed through XTest reaching the right command.
#include "shell/main_menu_gtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "build_config.h"
#include "shell/gtk_test_support.h"

namespace tolvin {
namespace {

// A key as a person reads it: "Ctrl+Shift+h".
std::string keyText(guint key, GdkModifierType mods) {
  // The modifiers are written in this fixed order whatever the mask, so texts can be compared: h
  // with Control and Mod1 always reads "Ctrl+Alt+h". Keys go by their GDK names, such as "comma"
  // or "KP_0".
  std::string text;
  if (mods & GDK_CONTROL_MASK) text += "Ctrl+";
  if (mods & GDK_SUPER_MASK) text += "Super+";
  if (mods & GDK_MOD1_MASK) text += "Alt+";
  if (mods & GDK_SHIFT_MASK) text += "Shift+";
  const char* name = gdk_keyval_name(key);
  return text + (name ? name : "?");
}

// One item as built: its title, then its keys, the one shown beside the title first.
struct Built {
  // Equality covers all three members, so the expected table checks the order of the keys too.
  // `enabled` defaults to true, which lets the table spell it out only for an item that must be
  // greyed.
  std::string title;
  std::vector<std::string> keys;
  bool enabled = true;
  bool operator==(const Built&) const = default;
};
// Lets GoogleTest print an item readably when a comparison fails. It is found through the type's
// namespace, so it has to stay in the same one as `Built`.
std::ostream& operator<<(std::ostream& out, const Built& b) {
  out << '"' << b.title << '"';
  for (const auto& k : b.keys) out << ' ' << k;
  return out << (b.enabled ? "" : " (disabled)");
}

// Built the same way for the expected and the actual menus, so two separators always compare
// equal.
Built separator() {
  return {"-", {}};
}

// Every key of the item, the one shown beside its title first.
std::vector<std::string> keysOf(GtkWidget* item) {
  // Keys come from two places: the accelerator label knows the one it displays, and the accel
  // closures connected to the item know all that trigger it. The displayed one goes first, and its
  // closure is skipped later so that it is not listed twice. "Reload" gives Ctrl+r from its label
  // and F5 from a closure.
  std::vector<std::string> keys;
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  guint shownKey = 0;
  GdkModifierType shownMods{};
  if (GTK_IS_ACCEL_LABEL(label))
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &shownKey, &shownMods);
  // A key of 0 means that the label displays none.
  if (shownKey != 0) keys.push_back(keyText(shownKey, shownMods));
  // The list is the caller's to free, the closures in it are not.
  GList* closures = gtk_widget_list_accel_closures(item);
  for (GList* c = closures; c != nullptr; c = c->next) {
    auto* closure = static_cast<GClosure*>(c->data);
    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
    // A lambda passed as a C callback cannot capture, so the closure sought travels through the
    // data pointer.
    struct Find {
      GClosure* closure;
    } find{closure};
    // Returns the group's own entry for the closure, which must not be freed, or null when the
    // group has none.
    GtkAccelKey* key = gtk_accel_group_find(
        group,
        [](GtkAccelKey*, GClosure* candidate, gpointer data) -> gboolean {
          return candidate == static_cast<Find*>(data)->closure;
        },
        &find);
    if (key == nullptr) continue;
    const std::string text = keyText(key->accel_key, key->accel_mods);
    if (!(key->accel_key == shownKey && key->accel_mods == shownMods)) keys.push_back(text);
  }
  g_list_free(closures);
  return keys;
}

// Each test gets a fresh window with the menu bar above a text field. The commands handed to the
// menu only append their names to `ran_`, so a test sees which ones ran, how often and in what
// order, and "quit" ends nothing.
class MainMenuTest : public ::testing::Test {
 protected:
  // gtk_init_check reports a display that does not open, where gtk_init would end the whole test
  // program.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    entry_ = gtk_entry_new();
    // Five letters: Select All is expected to select from 0 to 5, and Paste to bring the same word
    // back.
    gtk_entry_set_text(GTK_ENTRY(entry_), "hello");
    MainMenuActions actions;
    // Makes one recorder per command. It keeps the pointer to the name, which is fine for the
    // string literals passed here as they last as long as the program.
    const auto record = [this](const char* name) { return [this, name] { ran_.push_back(name); }; };
    actions.checkUpdatesMenu = record("checkUpdatesMenu");
    actions.openSettings = record("openSettings");
    actions.quit = record("quit");
    actions.reload = record("reload");
    actions.zoomReset = record("zoomReset");
    actions.zoomIn = record("zoomIn");
    actions.zoomOut = record("zoomOut");
    actions.goBack = record("goBack");
    actions.goForward = record("goForward");
    actions.goHome = record("goHome");
    actions.showMain = record("showMain");
    actions.showActivity = record("showActivity");
    actions.openHelp = record("openHelp");
    bar_ = buildMainMenu(GTK_WINDOW(window_), actions);
    gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), entry_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
  }
  // Destroying the window takes the bar and the entry with it. Settling afterwards handles the
  // events this causes before the next test makes its own window.
  void TearDown() override {
    gtk_widget_destroy(window_);
    testing::settle();
  }

  // The menus as built: title → items.
  std::vector<std::pair<std::string, std::vector<Built>>> menus() {
    std::vector<std::pair<std::string, std::vector<Built>>> out;
    GList* tops = gtk_container_get_children(GTK_CONTAINER(bar_));
    for (GList* t = tops; t != nullptr; t = t->next) {
      GtkMenuItem* top = GTK_MENU_ITEM(t->data);
      std::vector<Built> items;
      GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(top)));
      for (GList* c = children; c != nullptr; c = c->next) {
        GtkWidget* item = GTK_WIDGET(c->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
          items.push_back(separator());
        } else {
          // The comparison turns GTK's integer gboolean into a bool, which the braces would
          // otherwise refuse as narrowing.
          items.push_back({gtk_menu_item_get_label(GTK_MENU_ITEM(item)), keysOf(item),
                           gtk_widget_get_sensitive(item) != 0});
        }
      }
      g_list_free(children);
      out.emplace_back(gtk_menu_item_get_label(top), items);
    }
    g_list_free(tops);
    return out;
  }

  // The item is borrowed from the menu; null when no such title exists.
  GtkWidget* item(const std::string& menu, const std::string& title) {
    return testing::menuItem(bar_, menu, title);
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* entry_ = nullptr;
  // Names of the commands run so far. A test that presses several keys clears it in between.
  std::vector<std::string> ran_;
};

TEST_F(MainMenuTest, HasTheSixMenusWithTheirItemsSeparatorsAndKeys) {
  const std::vector<std::pair<std::string, std::vector<Built>>> expected = {
      {"Tolvin",
       {{"About Tolvin", {}},
        {"Check for Updates\u2026", {}},
        separator(),
        {"Settings\u2026", {"Ctrl+comma"}},
        {"Open at Login", {}},
        separator(),
        {"Hide Tolvin", {"Ctrl+h"}},
        {"Hide Others", {"Ctrl+Alt+h"}, false},
        {"Show All", {}},
        separator(),
        {"Quit Tolvin", {"Ctrl+q"}}}},
      {"Edit",
       {{"Undo", {"Ctrl+z"}},
        {"Redo", {"Ctrl+Shift+z"}},
        separator(),
        {"Cut", {"Ctrl+x"}},
        {"Copy", {"Ctrl+c"}},
        {"Paste", {"Ctrl+v"}},
        {"Select All", {"Ctrl+a"}}}},
      {"View",
       {{"Reload", {"Ctrl+r", "F5"}},
        separator(),
        {"Actual Size", {"Ctrl+0", "Ctrl+KP_0"}},
        {"Zoom In", {"Ctrl+plus", "Ctrl+equal", "Ctrl+KP_Add"}},
        {"Zoom Out", {"Ctrl+minus", "Ctrl+KP_Subtract"}},
        separator(),
        {"Enter Full Screen", {"Ctrl+Super+f", "F11"}}}},
      {"History",
       {{"Back", {"Ctrl+bracketleft", "Alt+Left"}},
        {"Forward", {"Ctrl+bracketright", "Alt+Right"}},
        {"Home", {"Ctrl+Shift+h"}}}},
      {"Window",
       {{"Minimize", {"Ctrl+m"}},
        {"Zoom", {}},
        {"Close", {"Ctrl+w"}},
        separator(),
        {"Tolvin", {"Ctrl+1"}},
        {"Activity", {"Ctrl+Shift+a"}}}},
      {"Help", {{"Tolvin Help", {"Ctrl+question"}}}},
  };
  const auto built = menus();
  // Fatal, because the loop below indexes `built` by the positions of `expected`.
  ASSERT_EQ(built.size(), expected.size());
  for (std::size_t m = 0; m < expected.size(); ++m) {
    EXPECT_EQ(built[m].first, expected[m].first);
    // The menu's title is added to the message, since the vectors alone do not say which menu
    // differs.
    EXPECT_EQ(built[m].second, expected[m].second) << expected[m].first;
  }
}

// Keys typed on the keyboard, the shifted ones included (Ctrl+plus is Ctrl+Shift+equal on this
// layout), reach the command of their item.
TEST_F(MainMenuTest, KeysPressedOnTheKeyboardRunTheirCommands) {
  // XTest sends keys to whatever window has the focus, so without it they would go elsewhere.
  ASSERT_TRUE(testing::showFocused(GTK_WINDOW(window_)));
  struct Case {
    std::string key;
    std::vector<std::string> modifiers;
    const char* command;
  };
  const std::vector<std::string> ctrl = {"Control_L"}, ctrlShift = {"Control_L", "Shift_L"},
                                 alt = {"Alt_L"};
  // Keys are named by what is printed on them unshifted, with Shift as a modifier: "slash" with
  // Shift is the question mark of "Ctrl+question". Keypad keys and the second keys of an item are
  // pressed too. Ctrl+H is not here, as it hides the window and would take the focus from the
  // cases after it.
  const Case cases[] = {
      {"0", ctrl, "zoomReset"},
      {"F5", {}, "reload"},
      {"r", ctrl, "reload"},
      {"equal", ctrlShift, "zoomIn"},
      {"equal", ctrl, "zoomIn"},
      {"KP_Add", ctrl, "zoomIn"},
      {"minus", ctrl, "zoomOut"},
      {"KP_Subtract", ctrl, "zoomOut"},
      {"h", ctrlShift, "goHome"},
      {"bracketleft", ctrl, "goBack"},
      {"Left", alt, "goBack"},
      {"Right", alt, "goForward"},
      {"comma", ctrl, "openSettings"},
      {"slash", ctrlShift, "openHelp"},
      {"1", ctrl, "showMain"},
      {"q", ctrl, "quit"},
      {"a", ctrlShift, "showActivity"},
  };
  for (const Case& c : cases) {
    ran_.clear();
    testing::pressKey(c.key, c.modifiers);
    EXPECT_TRUE(testing::pumpUntil([&] { return !ran_.empty(); })) << c.key << " ran nothing";
    // The wait above ends at the first command. Handling what is still pending lets a second one,
    // run by the same key press, show up in the comparison below.
    testing::settle();
    EXPECT_EQ(ran_, std::vector<std::string>{c.command}) << c.key;
  }
}

// "Hide Tolvin" and "Home" share the key h: Ctrl+H hides the application's windows and does
// not go home, Ctrl+Shift+H goes home and hides nothing.
TEST_F(MainMenuTest, CtrlHHidesAndCtrlShiftHGoesHome) {
  ASSERT_TRUE(testing::showFocused(GTK_WINDOW(window_)));
  const auto hidden = [&] {
    // GDK learns this state from the window manager's events, so it changes only while the main
    // loop runs.
    return (gdk_window_get_state(gtk_widget_get_window(window_)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  };
  // Home comes first, while the window still has the focus; once hidden, it would get no more
  // keys.
  testing::pressKey("h", {"Control_L", "Shift_L"});
  EXPECT_TRUE(testing::pumpUntil([&] { return !ran_.empty(); }));
  // An expectation that nothing was hidden means something only after the server's pending events
  // have been handled.
  testing::settle();
  EXPECT_EQ(ran_, std::vector<std::string>{"goHome"});
  EXPECT_FALSE(hidden());

  ran_.clear();
  testing::pressKey("h", {"Control_L"});
  EXPECT_TRUE(testing::pumpUntil(hidden));
  testing::settle();
  EXPECT_TRUE(ran_.empty());

  // "Show All" brings the windows back.
  gtk_menu_item_activate(GTK_MENU_ITEM(item("Tolvin", "Show All")));
  // The window manager brings the window back in its own time, so the state is waited for and not
  // read at once.
  EXPECT_TRUE(testing::pumpUntil([&] { return !hidden(); }));
}

TEST_F(MainMenuTest, EditingCommandsGoToTheFocusedTextFieldAndWindowCommandsToTheWindow) {
  ASSERT_TRUE(testing::showFocused(GTK_WINDOW(window_)));
  gtk_widget_grab_focus(entry_);
  // An entry selects its whole text when it is given the focus. Clearing that makes sure the
  // selection found below was made by the menu item.
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, 0);
  gtk_menu_item_activate(GTK_MENU_ITEM(item("Edit", "Select All")));
  // Values that no selection can have, so bounds that were never written are noticed.
  int start = -1, end = -1;
  EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry_), &start, &end));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 5);

  gtk_menu_item_activate(GTK_MENU_ITEM(item("Edit", "Cut")));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry_)), "");
  gtk_menu_item_activate(GTK_MENU_ITEM(item("Edit", "Paste")));
  // Cut changes the field at once, but Paste asks the clipboard and gets its answer through the
  // main loop.
  EXPECT_TRUE(testing::pumpUntil(
      [&] { return g_str_equal(gtk_entry_get_text(GTK_ENTRY(entry_)), "hello"); }));

  // F11 and the menu item turn full screen on and off.
  const auto fullScreen = [&] {
    // Set by the window manager's answer, like the hidden state. Each switch is waited for before
    // the next, since the same command turns full screen both on and off.
    return (gdk_window_get_state(gtk_widget_get_window(window_)) & GDK_WINDOW_STATE_FULLSCREEN) !=
           0;
  };
  testing::pressKey("F11");
  EXPECT_TRUE(testing::pumpUntil(fullScreen));
  gtk_menu_item_activate(GTK_MENU_ITEM(item("View", "Enter Full Screen")));
  EXPECT_TRUE(testing::pumpUntil([&] { return !fullScreen(); }));

  // Close asks the window to close as its title bar's button would: the window decides.
  int closeRequests = 0;
  // The plus turns the lambda into a plain function pointer, which G_CALLBACK needs for its cast.
  // The counter is a local of this test; TearDown destroys the window directly, which emits no
  // delete-event, so the handler does not run after the counter is gone.
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEvent*, int* count) -> gboolean {
                     ++*count;
                     gtk_widget_hide(w);
                     // TRUE says the request is dealt with and keeps GTK from destroying the
                     // window, which is still looked at below and destroyed in TearDown.
                     return TRUE;
                   }),
                   &closeRequests);
  testing::pressKey("w", {"Control_L"});
  // Compared with exactly 1, so that one key press has to make one request.
  EXPECT_TRUE(testing::pumpUntil([&] { return closeRequests == 1; }));
  EXPECT_FALSE(gtk_widget_get_visible(window_));

  // About names the application and its version.
  gtk_menu_item_activate(GTK_MENU_ITEM(item("Tolvin", "About Tolvin")));
  // The menu does not hand out the dialog it opens, so it is looked for among the application's
  // toplevels.
  GtkWidget* about = nullptr;
  EXPECT_TRUE(testing::pumpUntil([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (GTK_IS_ABOUT_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
        about = GTK_WIDGET(w->data);
      }
    }
    g_list_free(windows);
    return about != nullptr;
  }));
  // The wait above has already failed the test if there is no dialog; this only keeps the checks
  // from using null.
  if (about != nullptr) {
    EXPECT_STREQ(gtk_about_dialog_get_program_name(GTK_ABOUT_DIALOG(about)), "Tolvin");
    EXPECT_STREQ(gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(about)), TOLVIN_VERSION);
    gtk_widget_hide(about);  // as its Close button does
  }
  // Nothing done in this test belongs to the recorded commands: editing, full screen, Close and
  // About are carried out by the menu itself.
  EXPECT_TRUE(ran_.empty());
}

// Builds a bar of its own, because the fixture's actions set neither a version nor an icon file.
TEST_F(MainMenuTest, AboutShowsTheApplicationsIconAndTheVersionItIsGivenRatherThanTheBuilds) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  MainMenuActions actions;
  actions.version = "7.7.7-bundle";
  actions.iconFile = TOLVIN_BIN_DIR "/resources/icon.png";
  GtkWidget* bar = buildMainMenu(GTK_WINDOW(window), actions);
  gtk_container_add(GTK_CONTAINER(window), bar);
  GtkWidget* aboutItem = nullptr;
  GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
  // The first child of the bar is the "Tolvin" menu, so its submenu is searched directly.
  GList* items = gtk_container_get_children(
      GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops->data))));
  for (GList* i = items; i != nullptr; i = i->next) {
    if (GTK_IS_MENU_ITEM(i->data) &&
        gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)) == std::string("About Tolvin"))
      aboutItem = GTK_WIDGET(i->data);
  }
  g_list_free(items);
  g_list_free(tops);
  // Fatal, as the next line would activate a null item.
  ASSERT_NE(aboutItem, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(aboutItem));
  GtkWidget* about = nullptr;
  EXPECT_TRUE(testing::pumpUntil([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      // Both conditions matter: the About dialog of an earlier test is only hidden and may still
      // be in the list, and one that belongs to the fixture's window is not the one meant here.
      if (GTK_IS_ABOUT_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
          gtk_window_get_transient_for(GTK_WINDOW(w->data)) == GTK_WINDOW(window))
        about = GTK_WIDGET(w->data);
    }
    g_list_free(windows);
    return about != nullptr;
  }));
  if (about != nullptr) {
    EXPECT_STREQ(gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(about)), "7.7.7-bundle");
    // The application's icon, not the theme's broken image.
    GdkPixbuf* logo = gtk_about_dialog_get_logo(GTK_ABOUT_DIALOG(about));
    // The logo is null when the dialog shows a themed icon by name instead of an image; the
    // message then gives that name.
    ASSERT_NE(logo, nullptr) << "About shows the icon named "
                             << gtk_about_dialog_get_logo_icon_name(GTK_ABOUT_DIALOG(about));
    // Loaded anew from the same file for comparison and released below. The logo belongs to the
    // dialog and is not released here. Only the sizes are compared, not the pixels.
    GdkPixbuf* icon = gdk_pixbuf_new_from_file(actions.iconFile.c_str(), nullptr);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(logo), gdk_pixbuf_get_width(icon));
    EXPECT_EQ(gdk_pixbuf_get_height(logo), gdk_pixbuf_get_height(icon));
    g_object_unref(icon);
    gtk_widget_hide(about);
  }
  // TearDown knows only the fixture's window, so this one is destroyed here.
  gtk_widget_destroy(window);
}

// "Open at Login" shows the setting as it is each time the menu opens, not what the last click
// left: a click that could not change it, or a change made outside (the entry deleted), shows.
TEST_F(MainMenuTest, OpenAtLoginShowsTheSettingAsItIsAndAClickTurnsItOver) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // `on` stands for the real setting and `changes` for whether a click manages to change it;
  // `toggles` counts the clicks that reached the command, successful or not.
  bool on = false, changes = true;
  int toggles = 0;
  MainMenuActions actions;
  // Both callbacks refer to locals of this test, so the window with its menu is destroyed before
  // the test ends.
  actions.opensAtLogin = [&] { return on; };
  actions.toggleOpenAtLogin = [&] {
    ++toggles;
    if (changes) on = !on;
  };
  GtkWidget* bar = buildMainMenu(GTK_WINDOW(window), actions);
  gtk_container_add(GTK_CONTAINER(window), bar);
  ASSERT_TRUE(testing::showFocused(GTK_WINDOW(window)));
  GtkWidget* login = testing::menuItem(bar, "Tolvin", "Open at Login");
  // Checks the type as well as the presence, because the item is cast to a check item from here
  // on.
  ASSERT_TRUE(login != nullptr && GTK_IS_CHECK_MENU_ITEM(login));
  const auto checked = [&] { return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(login)); };
  // The item's parent is the menu that drops down; the widget that menu is attached to is its
  // title in the bar, which is where the click goes.
  GtkWidget* tolvinMenu = gtk_widget_get_parent(login);
  // Opened with a click on its title in the menu bar, as a person opens it, then closed.
  const auto openMenu = [&] {
    testing::click(gtk_menu_get_attach_widget(GTK_MENU(tolvinMenu)));
    // Escape is pressed only once the menu is up, as it would otherwise go to the window and leave
    // the menu open. The wait after it matters as much: a click on the title of an open menu would
    // close it.
    EXPECT_TRUE(testing::pumpUntil([&] { return gtk_widget_get_mapped(tolvinMenu); }));
    testing::pressKey("Escape");
    EXPECT_TRUE(testing::pumpUntil([&] { return !gtk_widget_get_mapped(tolvinMenu); }));
  };
  EXPECT_FALSE(checked());

  // One action and what must hold right after it. `toggles` is the total since the start, not the
  // number for this step.
  struct Step {
    const char* what;
    std::function<void()> act;
    bool checked;
    int toggles;
  };
  // The steps build on each other, so their order counts. The first click makes `on` true with 1
  // toggle. The setting is then cleared from outside, and opening the menu must uncheck the item
  // with the total still 1. The failing click raises the total to 2 and leaves the item unchecked,
  // the working one gives true and 3, and opening again changes neither.
  const Step steps[] = {
      {"a click turns it on", [&] { gtk_menu_item_activate(GTK_MENU_ITEM(login)); }, true, 1},
      {"removed outside, the menu opens",
       [&] {
         // Changes the setting behind the menu's back. Setting a check item's state in GTK also
         // activates it, so a refresh that let the command run would show up as an extra toggle.
         on = false;
         openMenu();
       },
       false, 1},
      {"a click that fails",
       [&] {
         // GTK flips a check item by itself on every activation, so the menu has to set it back
         // when the setting has stayed as it was.
         changes = false;
         gtk_menu_item_activate(GTK_MENU_ITEM(login));
       },
       false, 2},
      {"a click that works",
       [&] {
         changes = true;
         gtk_menu_item_activate(GTK_MENU_ITEM(login));
       },
       true, 3},
      {"the menu opens again", openMenu, true, 3},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(checked(), step.checked) << step.what;
    // Checked next to the mark, since a mark can be right although the command ran twice or not at
    // all.
    EXPECT_EQ(toggles, step.toggles) << step.what;
  }
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace tolvin
