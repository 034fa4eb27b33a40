#pragma once

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace tolvin {

class MainWindow;

// The application's own commands behind the main menu. Unset ones do nothing.
struct MainMenuActions {
  std::function<void()> checkUpdatesMenu;
  std::function<void()> openSettings;
  std::function<void()> quit;
  std::function<void()> reload;
  std::function<void()> zoomReset;
  std::function<void()> zoomIn;
  std::function<void()> zoomOut;
  std::function<void()> goBack;
  std::function<void()> goForward;
  std::function<void()> goHome;
  std::function<void()> showMain;
  std::function<void()> showActivity;
  std::function<void()> openHelp;
  // "Open at Login": whether it is on (read each time the menu opens) and turning it over.
  std::function<bool()> opensAtLogin;
  std::function<void()> toggleOpenAtLogin;
  std::string version;   // shown in About; the version this build was made with when empty
  std::string iconFile;  // the application's icon, shown in About; none when empty
};

// The commands that act on the web window: each on the window `current` gives at the time, and
// nothing while there is none (the first moments after launch), except openHelp, which opens
// the public website with `openUrl` in any case. checkUpdatesMenu, quit, showMain and
// showActivity are left for the owner to set.
MainMenuActions webWindowActions(std::function<MainWindow*()> current,
                                 std::function<void(const std::string& url)> openUrl);

// Builds the menu bar (see shell/main_menu.h) for `window`, whose accelerator group gets every
// key. The standard commands act on `window` and on its focused widget: the editing commands
// on the web view or a text field, hiding, minimising, maximising, full screen and closing on
// the window. Main thread only; the menu bar keeps `actions` for as long as it lives.
GtkWidget* buildMainMenu(GtkWindow* window, MainMenuActions actions);

}  // namespace tolvin
