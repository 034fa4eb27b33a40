#include "shell/main_menu_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "build_config.h"
#include "shell/main_menu.h"
#include "web/main_window.h"

namespace tolvin {
namespace {

// What every item's handler reaches: kept by the menu bar, freed with it.
struct MenuState {
  GtkWindow* window;
  MainMenuActions actions;
};

constexpr const char* kCommandKey = "tolvin-menu-command";

GdkModifierType modifiersOf(unsigned modifiers) {
  unsigned mask = 0;
  if (modifiers & MenuModifier::kCtrl) mask |= GDK_CONTROL_MASK;
  if (modifiers & MenuModifier::kShift) mask |= GDK_SHIFT_MASK;
  if (modifiers & MenuModifier::kAlt) mask |= GDK_MOD1_MASK;
  if (modifiers & MenuModifier::kSuper) mask |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mask);
}

void run(const std::function<void()>& action) {
  if (action) action();
}

// An editing command for whatever has the keyboard focus in `window`: the page, or a text field.
void edit(GtkWindow* window, const char* webCommand, const char* widgetSignal) {
  GtkWidget* focus = gtk_window_get_focus(window);
  if (focus == nullptr) return;
  if (WEBKIT_IS_WEB_VIEW(focus)) {
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), webCommand);
    return;
  }
  if (widgetSignal == nullptr) return;
  if (g_str_equal(widgetSignal, "select-all")) {
    if (GTK_IS_EDITABLE(focus)) {
      gtk_editable_select_region(GTK_EDITABLE(focus), 0, -1);
    } else if (GTK_IS_TEXT_VIEW(focus)) {
      g_signal_emit_by_name(focus, "select-all", TRUE);
    }
    return;
  }
  if (g_signal_lookup(widgetSignal, G_OBJECT_TYPE(focus)) != 0) {
    g_signal_emit_by_name(focus, widgetSignal);
  }
}

// Every window of this application that is on screen.
template <typename Each>
void forEachShownWindow(Each each) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
        gtk_widget_get_visible(GTK_WIDGET(window))) {
      each(window);
    }
  }
  g_list_free(windows);
}

bool isFullScreen(GtkWindow* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  return gdkWindow != nullptr &&
         (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

void perform(MenuCommand command, MenuState& state) {
  GtkWindow* window = state.window;
  const MainMenuActions& a = state.actions;
  switch (command) {
    case MenuCommand::kAbout: {
      // Without a logo of its own (or a default window icon), the dialog shows the icon named
      // "image-missing": a broken image.
      GdkPixbuf* logo =
          a.iconFile.empty() ? nullptr : gdk_pixbuf_new_from_file(a.iconFile.c_str(), nullptr);
      gtk_show_about_dialog(window, "program-name", "Tolvin", "version",
                            a.version.empty() ? TOLVIN_VERSION : a.version.c_str(), "website",
                            TOLVIN_WEBSITE, "logo", logo, nullptr);
      if (logo != nullptr) g_object_unref(logo);
      break;
    }
    case MenuCommand::kCheckForUpdates:
      run(a.checkUpdatesMenu);
      break;
    case MenuCommand::kSettings:
      run(a.openSettings);
      break;
    case MenuCommand::kOpenAtLogin:
      run(a.toggleOpenAtLogin);
      break;
    case MenuCommand::kHide:
      forEachShownWindow([](GtkWindow* w) { gtk_window_iconify(w); });
      break;
    case MenuCommand::kHideOthers:  // other applications' windows are theirs to manage
      break;
    case MenuCommand::kShowAll:
      forEachShownWindow([](GtkWindow* w) { gtk_window_deiconify(w); });
      break;
    case MenuCommand::kQuit:
      run(a.quit);
      break;
    case MenuCommand::kUndo:
      edit(window, WEBKIT_EDITING_COMMAND_UNDO, nullptr);
      break;
    case MenuCommand::kRedo:
      edit(window, WEBKIT_EDITING_COMMAND_REDO, nullptr);
      break;
    case MenuCommand::kCut:
      edit(window, WEBKIT_EDITING_COMMAND_CUT, "cut-clipboard");
      break;
    case MenuCommand::kCopy:
      edit(window, WEBKIT_EDITING_COMMAND_COPY, "copy-clipboard");
      break;
    case MenuCommand::kPaste:
      edit(window, WEBKIT_EDITING_COMMAND_PASTE, "paste-clipboard");
      break;
    case MenuCommand::kSelectAll:
      edit(window, WEBKIT_EDITING_COMMAND_SELECT_ALL, "select-all");
      break;
    case MenuCommand::kReload:
      run(a.reload);
      break;
    case MenuCommand::kActualSize:
      run(a.zoomReset);
      break;
    case MenuCommand::kZoomIn:
      run(a.zoomIn);
      break;
    case MenuCommand::kZoomOut:
      run(a.zoomOut);
      break;
    case MenuCommand::kFullScreen:
      if (isFullScreen(window)) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      break;
    case MenuCommand::kBack:
      run(a.goBack);
      break;
    case MenuCommand::kForward:
      run(a.goForward);
      break;
    case MenuCommand::kHome:
      run(a.goHome);
      break;
    case MenuCommand::kMinimize:
      gtk_window_iconify(window);
      break;
    case MenuCommand::kZoom:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      break;
    case MenuCommand::kClose:
      gtk_window_close(window);  // as the title bar's close button: the window decides
      break;
    case MenuCommand::kShowMain:
      run(a.showMain);
      break;
    case MenuCommand::kActivity:
      run(a.showActivity);
      break;
    case MenuCommand::kHelp:
      run(a.openHelp);
      break;
  }
}

void activated(GtkMenuItem* item, MenuState* state);

// A check item shows the setting as it is, not as the last click left it (the setting may have
// failed to change, or changed outside).
void showSetting(GtkWidget* item, MenuState* state) {
  const auto command =
      static_cast<MenuCommand>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kCommandKey)));
  if (!GTK_IS_CHECK_MENU_ITEM(item) || command != MenuCommand::kOpenAtLogin) return;
  const bool on = state->actions.opensAtLogin && state->actions.opensAtLogin();
  // Setting it activates the item: not a click.
  g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(activated), state);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), on);
  g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(activated), state);
}

void activated(GtkMenuItem* item, MenuState* state) {
  const auto command =
      static_cast<MenuCommand>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kCommandKey)));
  perform(command, *state);
  showSetting(GTK_WIDGET(item), state);
}

void menuShown(GtkWidget* menu, MenuState* state) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* i = items; i != nullptr; i = i->next) showSetting(GTK_WIDGET(i->data), state);
  g_list_free(items);
}

GtkWidget* menuItem(const MenuItem& entry, GtkAccelGroup* keys, MenuState* state) {
  if (entry.separator) return gtk_separator_menu_item_new();
  GtkWidget* item = entry.check ? gtk_check_menu_item_new_with_label(entry.title.c_str())
                                : gtk_menu_item_new_with_label(entry.title.c_str());
  g_object_set_data(G_OBJECT(item), kCommandKey, GINT_TO_POINTER(entry.command));
  g_signal_connect(item, "activate", G_CALLBACK(activated), state);
  bool shown = true;  // the first key is the one written beside the title
  for (const MenuKey& key : entry.keys) {
    gtk_widget_add_accelerator(item, "activate", keys, gdk_keyval_from_name(key.name.c_str()),
                               modifiersOf(key.modifiers),
                               shown ? GTK_ACCEL_VISIBLE : GtkAccelFlags{});
    shown = false;
  }
  // Hiding other applications is not this application's to do on this desktop.
  if (entry.command == MenuCommand::kHideOthers) gtk_widget_set_sensitive(item, FALSE);
  return item;
}

}  // namespace

MainMenuActions webWindowActions(std::function<MainWindow*()> current,
                                 std::function<void(const std::string& url)> openUrl) {
  const auto onWindow = [current](std::function<void(MainWindow&)> command) {
    return [current, command = std::move(command)] {
      if (MainWindow* window = current()) command(*window);
    };
  };
  return {
      .openSettings = onWindow([](MainWindow& w) { w.open("/settings"); }),
      .reload = onWindow(&MainWindow::reload),
      .zoomReset = onWindow(&MainWindow::zoomReset),
      .zoomIn = onWindow(&MainWindow::zoomIn),
      .zoomOut = onWindow(&MainWindow::zoomOut),
      .goBack = onWindow(&MainWindow::goBack),
      .goForward = onWindow(&MainWindow::goForward),
      .goHome = onWindow([](MainWindow& w) { w.open("/"); }),
      .openHelp = [openUrl = std::move(openUrl)] { openUrl(TOLVIN_WEBSITE); },
  };
}

GtkWidget* buildMainMenu(GtkWindow* window, MainMenuActions actions) {
  GtkWidget* bar = gtk_menu_bar_new();
  auto owned = std::make_unique<MenuState>(MenuState{window, std::move(actions)});
  MenuState* state = owned.get();
  g_object_set_data_full(G_OBJECT(bar), "tolvin-menu-state", owned.release(),
                         [](gpointer data) { delete static_cast<MenuState*>(data); });

  GtkAccelGroup* keys = gtk_accel_group_new();
  gtk_window_add_accel_group(window, keys);
  g_object_unref(keys);  // the window holds it

  for (const Menu& menu : mainMenuLayout()) {
    GtkWidget* top = gtk_menu_item_new_with_label(menu.title.c_str());
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(submenu), keys);
    for (const MenuItem& entry : menu.items) {
      GtkWidget* item = menuItem(entry, keys, state);
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item);
      if (entry.check) showSetting(item, state);
    }
    g_signal_connect(submenu, "show", G_CALLBACK(menuShown), state);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  gtk_widget_show_all(bar);
  return bar;
}

}  // namespace tolvin
