#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/main_queue.h"
#include "platform/linux/gobject_ptr.h"
#include "shell/status_menu.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkMenuShell GtkMenuShell;

namespace tolvin {

// The widget of one status menu item: a separator, a check item or a plain item, greyed out
// when disabled, not yet shown. Choosing it does nothing until connected with
// connectStatusAction.
GtkWidget* statusMenuWidget(const StatusMenuItem& item);

// Makes choosing `widget` run `run` later on `queue` (after the click has been handled, so it
// may replace the menu the widget belongs to).
void connectStatusAction(GtkWidget* widget, const MainQueue& queue, std::function<void()> run);

// The window's "Agents" menu, for desktops without a tray: the status menu's items in the menu
// bar, hidden while there is a tray. Main thread; the menu bar must outlive it.
class AgentsMenu {
 public:
  // Puts the (hidden) menu into `bar` at `position`; choosing an item calls `onAction` on `queue`.
  AgentsMenu(GtkMenuShell* bar, int position, const MainQueue& queue,
             std::function<void(StatusAction)> onAction);
  ~AgentsMenu();
  AgentsMenu(const AgentsMenu&) = delete;
  AgentsMenu& operator=(const AgentsMenu&) = delete;

  // Shows the menu with `items` in place of the ones it had (an open menu is updated in place).
  void show(const std::vector<StatusMenuItem>& items);
  void hide();

 private:
  MainQueue queue_;
  // Queued choices hold it weakly: they do nothing once the menu is gone.
  std::shared_ptr<std::function<void(StatusAction)>> onAction_;
  GObjectPtr<GtkWidget> top_;  // the "Agents" item of the menu bar
  GtkWidget* menu_;            // its submenu
};

}  // namespace tolvin
