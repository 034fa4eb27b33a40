#include "shell/status_item.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <string>
#include <system_error>

#include "build_config.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/session_bus.h"
#include "shell/status_menu_gtk.h"
#include "update/bundle_layout.h"

namespace tolvin {
namespace fs = std::filesystem;

namespace {

constexpr const char* kIcon = "icon";
constexpr const char* kDimIcon = "icon-dim";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Where libayatana-appindicator exports its items.
constexpr const char* kItemPathPrefix = "/org/ayatana/NotificationItem/";

bool iconLoads(const fs::path& file) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (pixbuf == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_object_unref(pixbuf);
  return true;
}

}  // namespace

fs::path statusIconFolder() {
  if (const auto bundle = runningBundle()) return *bundle / "Contents/Resources";
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path() / "resources";
}

struct StatusItem::Callbacks {
  std::function<void(StatusAction)> onAction = [](StatusAction) {};
  std::function<void()> onActivate = [] {};
};

namespace {

// A GtkMenu that this object owns: destroyed (it is a toplevel) with the object.
class OwnedMenu {
 public:
  OwnedMenu() : menu_(gtk_menu_new()) { g_object_ref_sink(menu_); }
  ~OwnedMenu() {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  OwnedMenu(const OwnedMenu&) = delete;
  OwnedMenu& operator=(const OwnedMenu&) = delete;
  GtkMenu* get() const { return GTK_MENU(menu_); }

 private:
  GtkWidget* menu_;
};

}  // namespace

// The Ctrl+key accelerators of every menu the item builds: one group, and one closure per key,
// for the item's life. The menu's D-Bus export (libdbusmenu-gtk) takes a reference on each
// accelerator closure it reads and never gives it back, so closures made afresh for each menu
// would pile up with every rebuild; these few stay put instead.
class StatusItem::Accelerators {
 public:
  Accelerators(const MainQueue& queue, std::weak_ptr<Callbacks> callbacks)
      : queue_(queue), callbacks_(std::move(callbacks)), group_(gtk_accel_group_new()) {}
  ~Accelerators() {
    for (const auto& [key, binding] : bindings_) {
      gtk_accel_group_disconnect(group_.get(), binding.closure);
      g_closure_unref(binding.closure);
    }
  }
  Accelerators(const Accelerators&) = delete;
  Accelerators& operator=(const Accelerators&) = delete;

  GtkAccelGroup* group() const { return group_.get(); }

  // The closure of Ctrl+`key`, which from now on chooses `action`.
  GClosure* bind(const std::string& key, StatusAction action) {
    auto found = bindings_.find(key);
    if (found == bindings_.end()) {
      auto* link = new KeyLink{queue_, callbacks_, action};
      GClosure* closure = g_cclosure_new(G_CALLBACK(pressed), link, freeKeyLink);
      g_closure_ref(closure);
      g_closure_sink(closure);
      gtk_accel_group_connect(group_.get(), gdk_keyval_from_name(key.c_str()), GDK_CONTROL_MASK,
                              GTK_ACCEL_VISIBLE, closure);
      found = bindings_.emplace(key, Binding{closure, link}).first;
    }
    found->second.link->action = action;
    return found->second.closure;
  }

 private:
  struct KeyLink {
    MainQueue queue;
    std::weak_ptr<Callbacks> callbacks;
    StatusAction action;
  };
  struct Binding {
    GClosure* closure;
    KeyLink* link;  // the closure's data
  };

  static gboolean pressed(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
    const auto* link = static_cast<const KeyLink*>(data);
    link->queue.post([callbacks = link->callbacks, action = link->action] {
      if (const auto alive = callbacks.lock()) alive->onAction(action);
    });
    return TRUE;
  }
  static void freeKeyLink(gpointer data, GClosure*) { delete static_cast<KeyLink*>(data); }

  MainQueue queue_;
  std::weak_ptr<Callbacks> callbacks_;
  GObjectPtr<GtkAccelGroup> group_;
  std::map<std::string, Binding> bindings_;
};

class StatusItem::Indicator {
 public:
  // Icons are named by their files, not by a theme folder: when no tray host runs, the
  // library's fallback (an XEmbed icon) walks past the end of the icon theme's search path
  // whenever the item has a theme folder of its own, and reads whatever lies beyond.
  Indicator(const fs::path& iconFolder, bool hasIcon)
      : iconFolder_(iconFolder),
        indicator_(app_indicator_new(TOLVIN_APP_ID, hasIcon ? iconFile(kIcon).c_str() : "",
                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS)) {
    app_indicator_set_title(indicator_.get(), "Tolvin");
    if (!hasIcon) app_indicator_set_label(indicator_.get(), "T", "T");
  }

  void setMenu(std::unique_ptr<OwnedMenu> menu) {
    // The indicator takes its own reference and exports the new menu over D-Bus; the old one
    // goes only after that, so the tray never sees an item-less menu.
    app_indicator_set_menu(indicator_.get(), menu->get());
    if (first_) {
      app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
      first_ = false;
    }
    menu_ = std::move(menu);
  }

  void setIcon(const char* name, const char* description) {
    app_indicator_set_icon_full(indicator_.get(), iconFile(name).c_str(), description);
  }

 private:
  std::string iconFile(const char* name) const {
    return (iconFolder_ / (std::string(name) + ".png")).string();
  }

  const fs::path iconFolder_;
  // The indicator lets go of the menu before the menu is destroyed.
  std::unique_ptr<OwnedMenu> menu_;
  GObjectPtr<AppIndicator> indicator_;
  bool first_ = true;
};

// libayatana-appindicator exports SecondaryActivate (a middle click) but only to activate a menu
// item, and no Activate (what a tray calls on a left click). This watch sees both calls on the
// session bus connection before the library does, reports them, and answers Activate itself.
class StatusItem::ActivationWatch {
 public:
  ActivationWatch(const MainQueue& queue, std::weak_ptr<Callbacks> callbacks)
      : bus_(sessionBus().connection) {
    if (bus_ == nullptr) return;
    // The filter runs on GDBus's worker thread and may still run once after removal: its data
    // is its own, freed by GDBus when the filter is gone.
    filter_ = g_dbus_connection_add_filter(bus_.get(), filter,
                                           new Link{queue, std::move(callbacks)}, freeLink);
  }
  ~ActivationWatch() {
    if (bus_ != nullptr) g_dbus_connection_remove_filter(bus_.get(), filter_);
  }
  ActivationWatch(const ActivationWatch&) = delete;
  ActivationWatch& operator=(const ActivationWatch&) = delete;

 private:
  struct Link {
    MainQueue queue;
    std::weak_ptr<Callbacks> callbacks;
  };

  static void freeLink(gpointer data) { delete static_cast<Link*>(data); }

  static GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                              gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_interface(message), kItemInterface) != 0) {
      return message;
    }
    const char* path = g_dbus_message_get_path(message);
    const char* member = g_dbus_message_get_member(message);
    const bool activate = g_strcmp0(member, "Activate") == 0;
    const bool secondary = g_strcmp0(member, "SecondaryActivate") == 0 ||
                           g_strcmp0(member, "XAyatanaSecondaryActivate") == 0;
    if (path == nullptr || !g_str_has_prefix(path, kItemPathPrefix) || !(activate || secondary)) {
      return message;
    }
    const auto* link = static_cast<const Link*>(data);
    link->queue.post([callbacks = link->callbacks] {
      if (const auto alive = callbacks.lock()) alive->onActivate();
    });
    // The library answers SecondaryActivate (with no target item set it does nothing else).
    if (secondary) return message;
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    return nullptr;
  }

  GObjectPtr<GDBusConnection> bus_;
  guint filter_ = 0;
};

StatusItem::StatusItem(const MainQueue& queue, const fs::path& iconFolder)
    : queue_(queue),
      callbacks_(std::make_shared<Callbacks>()),
      hasIcon_(iconLoads(iconFolder / "icon.png") && iconLoads(iconFolder / "icon-dim.png")),
      accelerators_(std::make_unique<Accelerators>(queue, callbacks_)),
      indicator_(std::make_unique<Indicator>(iconFolder, hasIcon_)),
      activation_(std::make_unique<ActivationWatch>(queue, callbacks_)) {}

StatusItem::~StatusItem() = default;

void StatusItem::setMenu(const std::vector<StatusMenuItem>& items) {
  auto menu = std::make_unique<OwnedMenu>();
  gtk_menu_set_accel_group(menu->get(), accelerators_->group());
  for (const auto& item : items) {
    GtkWidget* widget = statusMenuWidget(item);
    GtkWidget* label = item.separator ? nullptr : gtk_bin_get_child(GTK_BIN(widget));
    if (!item.key.empty() && label != nullptr && GTK_IS_ACCEL_LABEL(label)) {
      gtk_accel_label_set_accel_closure(GTK_ACCEL_LABEL(label),
                                        accelerators_->bind(item.key, item.action));
    }
    if (!item.separator && item.action != StatusAction::None) {
      // Weakly: a queued click may run after this object is gone.
      auto run = [callbacks = std::weak_ptr(callbacks_), action = item.action] {
        if (const auto alive = callbacks.lock()) alive->onAction(action);
      };
      connectStatusAction(widget, queue_, std::move(run));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu->get()), widget);
    gtk_widget_show(widget);
  }
  indicator_->setMenu(std::move(menu));
}

void StatusItem::setDimmed(bool dimmed) {
  if (!hasIcon_) return;
  indicator_->setIcon(dimmed ? kDimIcon : kIcon, dimmed ? "Tolvin (paused)" : "Tolvin");
}

void StatusItem::setOnAction(std::function<void(StatusAction)> callback) {
  callbacks_->onAction = std::move(callback);
}

void StatusItem::setOnActivate(std::function<void()> callback) {
  callbacks_->onActivate = std::move(callback);
}

}  // namespace tolvin
