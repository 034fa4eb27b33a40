/*
 * Renders status menu items as GTK widgets and carries each choice back through the main queue.
 * The two free functions build a widget and connect its action separately, and AgentsMenu uses
 * both to fill a submenu of the menu bar, which it rebuilds from scratch on every show.
 */
#include "shell/status_menu_gtk.h"

#include <gtk/gtk.h>

namespace tolvin {
namespace {

// What a menu item's "activate" handler runs, on the queue.
struct ItemLink {
  MainQueue queue;
  std::function<void()> run;
};

void chosen(GtkMenuItem*, gpointer data) {
  const auto* link = static_cast<const ItemLink*>(data);
  // Later, on the queue: the action may replace the menu this item belongs to.
  link->queue.post(link->run);
}

void freeLink(gpointer data, GClosure*) {
  delete static_cast<ItemLink*>(data);
}

}  // namespace

GtkWidget* statusMenuWidget(const StatusMenuItem& item) {
  GtkWidget* widget = nullptr;
  if (item.separator) {
    widget = gtk_separator_menu_item_new();
  } else if (item.check != CheckMark::None) {
    widget = gtk_check_menu_item_new_with_label(item.title.c_str());
    // Setting a mark that differs from the current one emits "activate". No handler is connected
    // yet at this point, so building a checked item does not count as a choice.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.check == CheckMark::On);
  } else {
    widget = gtk_menu_item_new_with_label(item.title.c_str());
  }
  gtk_widget_set_sensitive(widget, item.enabled);
  return widget;
}

void connectStatusAction(GtkWidget* widget, const MainQueue& queue, std::function<void()> run) {
  auto* link = new ItemLink{queue, std::move(run)};
  // The signal connection owns the link from here on: GLib calls freeLink when the handler goes,
  // at the latest with the widget.
  g_signal_connect_data(widget, "activate", G_CALLBACK(chosen), link, freeLink, GConnectFlags(0));
}

AgentsMenu::AgentsMenu(GtkMenuShell* bar, int position, const MainQueue& queue,
                       std::function<void(StatusAction)> onAction)
    : queue_(queue),
      onAction_(std::make_shared<std::function<void(StatusAction)>>(std::move(onAction))),
      top_(GTK_WIDGET(g_object_ref_sink(gtk_menu_item_new_with_label("Agents")))),
      menu_(gtk_menu_new()) {
  // The top item now owns the submenu, so `menu_` is a plain pointer that stays valid as long as
  // `top_` holds its item.
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top_.get()), menu_);
  gtk_widget_set_no_show_all(top_.get(), TRUE);  // the bar's show_all leaves it as it is
  gtk_menu_shell_insert(bar, top_.get(), position);
}

AgentsMenu::~AgentsMenu() {
  if (GtkWidget* bar = gtk_widget_get_parent(top_.get())) {
    gtk_container_remove(GTK_CONTAINER(bar), top_.get());
  }
}

void AgentsMenu::show(const std::vector<StatusMenuItem>& items) {
  // The returned list is a copy, so destroying the children does not disturb the walk; g_list_free
  // then releases only the list's nodes.
  GList* old = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* child = old; child != nullptr; child = child->next) {
    gtk_widget_destroy(GTK_WIDGET(child->data));
  }
  g_list_free(old);
  for (const auto& item : items) {
    GtkWidget* widget = statusMenuWidget(item);
    if (!item.separator && item.action != StatusAction::None) {
      connectStatusAction(widget, queue_, [weak = std::weak_ptr(onAction_), action = item.action] {
        if (const auto onAction = weak.lock()) (*onAction)(action);
      });
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    gtk_widget_show(widget);
  }
  gtk_widget_show(top_.get());
}

void AgentsMenu::hide() {
  // The items stay in the submenu until the next show replaces them.
  gtk_widget_hide(top_.get());
}

}  // namespace tolvin
