#pragma once

// A tray as a desktop runs one, for tests: the StatusNotifierWatcher on the session bus that
// items register with, and a host that reads an item's properties and dbusmenu and clicks it.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::testing {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

inline const char* const kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Runs the main context until `done` holds; false when it does not within `limit`.
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A short timer so that an idle context still comes back to check the deadline.
    GSource* wake = g_timeout_source_new(20);
    g_source_set_callback(
        wake, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  return true;
}

// A label as a tray shows it: "_" marks the mnemonic, "__" is an underscore.
inline std::string trayLabel(std::string_view label) {
  std::string shown;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_' && ++i == label.size()) break;
    shown += label[i];
  }
  return shown;
}

// One dbusmenu entry as a tray shows it: "---" for a separator, "[x] " or "[ ] " before a check
// item, " (disabled)" after a disabled one, " ^Control+q" for its shortcut.
inline std::string trayMenuLine(GVariant* props) {
  const char* type = nullptr;
  if (g_variant_lookup(props, "type", "&s", &type) && g_strcmp0(type, "separator") == 0) {
    return "---";
  }
  std::string out;
  const char* toggle = nullptr;
  gint32 state = -1;
  if (g_variant_lookup(props, "toggle-type", "&s", &toggle) &&
      g_strcmp0(toggle, "checkmark") == 0 && g_variant_lookup(props, "toggle-state", "i", &state)) {
    out += state == 1 ? "[x] " : "[ ] ";
  }
  const char* label = "";
  g_variant_lookup(props, "label", "&s", &label);
  out += trayLabel(label);
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled) && !enabled) out += " (disabled)";
  GVariant* shortcut = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"));
  if (shortcut != nullptr) {
    GVariantIter* keys = nullptr;
    g_variant_get(shortcut, "aas", &keys);
    gchar** combination = nullptr;
    while (g_variant_iter_next(keys, "^as", &combination)) {
      gchar* joined = g_strjoinv("+", combination);
      out += std::string(" ^") + joined;
      g_free(joined);
      g_strfreev(combination);
    }
    g_variant_iter_free(keys);
    g_variant_unref(shortcut);
  }
  return out;
}

struct TrayMenuEntry {
  int id;
  std::string line;
};

// The top-level entries of a dbusmenu GetLayout reply, each as `trayMenuLine` writes it.
inline std::vector<TrayMenuEntry> trayMenuEntries(GVariant* layoutReply) {
  GVariant* root = g_variant_get_child_value(layoutReply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<TrayMenuEntry> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    g_variant_get_child(child, 1, "@a{sv}", &props);
    entries.push_back({id, trayMenuLine(props)});
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return entries;
}

// A tray as a desktop runs one: the StatusNotifierWatcher that items register with, and a host
// that reads an item's properties and menu and clicks it, over a connection of its own.
class Tray {
 public:
  Tray() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) throw std::runtime_error(error->message);
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus_ == nullptr) throw std::runtime_error(error->message);
    node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {methodCall, getProperty, nullptr, {}};
    object_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        bus_, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<Tray*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    if (!runUntil([this] { return owned_; })) throw std::runtime_error("no watcher name");
  }
  ~Tray() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_node_info_unref(node_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  // Waits for an item to register; its bus name and object path.
  bool waitForItem() {
    return runUntil([this] { return !itemPath_.empty(); });
  }
  const std::string& itemPath() const { return itemPath_; }

  // A method call on the item's owner, answered while the main context runs.
  GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* args,
                 std::string* failure = nullptr) {
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    } pending;
    g_dbus_connection_call(
        bus_, itemOwner_.c_str(), path.c_str(), interface, method, args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* error = nullptr;
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (error != nullptr) {
            p->error = error->message;
            g_error_free(error);
          }
          p->done = true;
        },
        &pending);
    runUntil([&] { return pending.done; });
    if (failure != nullptr) *failure = pending.error;
    return pending.reply;
  }

  // The item's property `name` (the caller owns the value), null when it cannot be read.
  GVariant* property(const char* name) {
    GVariant* reply = call(itemPath_, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kItemInterface, name));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::string stringProperty(const char* name) {
    GVariant* value = property(name);
    if (value == nullptr) return "(unreadable)";
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
  }

  using MenuEntry = TrayMenuEntry;
  // The item's menu as GetLayout gives it, one line per entry in the notation of `lines()`.
  std::vector<MenuEntry> menu() {
    GVariant* path = property("Menu");
    if (path == nullptr) return {};
    menuPath_ = g_variant_get_string(path, nullptr);
    g_variant_unref(path);
    GVariant* reply = call(menuPath_, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (reply == nullptr) return {};
    auto entries = trayMenuEntries(reply);
    g_variant_unref(reply);
    return entries;
  }

  // Clicks the menu entry `id` as a tray does.
  void click(int id) {
    GVariant* reply = call(menuPath_, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply != nullptr) g_variant_unref(reply);
  }

 private:
  static void methodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                         const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                         gpointer data) {
    auto* self = static_cast<Tray*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(args, "(&s)", &service);
      // An item names its object path, or its bus name with the default path.
      self->itemOwner_ = sender;
      self->itemPath_ = service[0] == '/' ? service : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError**, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    const gchar* items[] = {self->itemOwner_.c_str(), nullptr};
    return g_variant_new_strv(items, self->itemOwner_.empty() ? 0 : 1);
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::string itemOwner_;
  std::string itemPath_;
  std::string menuPath_;
};

}  // namespace tolvin::testing
