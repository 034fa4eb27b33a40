/*
 * Shows notifications through libnotify, keeping one Shown for each identifier and giving its
 * address to the library as callback data. Showing an identifier again updates its entry, while a
 * close from either side and the destructor remove it through forget, which detaches the callbacks
 * before the entry is freed. Asking for authorization stands apart from this: it chains two
 * asynchronous calls that own their data and never touch the notifier.
 */
#include "platform/linux/notifier_libnotify.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include "build_config.h"
#include "platform/linux/gobject_ptr.h"

namespace tolvin {
namespace {

constexpr int kServerTimeoutMs = 5000;

// Travels as a raw pointer through both asynchronous steps. Each callback takes it into a
// unique_ptr at once, so it is freed on every way out.
struct AuthorizationCall {
  std::function<void(bool)> done;
};

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<AuthorizationCall> call(static_cast<AuthorizationCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) g_error_free(error);
  call->done(reply != nullptr);
}

void busReady(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AuthorizationCall> call(static_cast<AuthorizationCall*>(data));
  GError* error = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &error));
  if (!bus) {
    g_error_free(error);
    call->done(false);
    return;
  }
  // The release hands the call over to answered, which then frees it.
  g_dbus_connection_call(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
      G_DBUS_CALL_FLAGS_NONE, kServerTimeoutMs, nullptr, answered, call.release());
}

}  // namespace

// A notification object on the server's side and the page's id it stands for now.
struct LibnotifyNotifier::Shown {
  LibnotifyNotifier* owner;
  // The key in shown_, fixed for the entry's life, whereas id changes with each show.
  std::string identifier;
  std::string id;
  GObjectPtr<NotifyNotification> notification;
  gulong closedHandler = 0;
};

LibnotifyNotifier::LibnotifyNotifier(const std::string& appName) {
  // libnotify is set up once for the whole process, so an earlier initialization, with its name,
  // is kept.
  if (!notify_is_initted()) notify_init(appName.c_str());
}

LibnotifyNotifier::~LibnotifyNotifier() {
  while (!shown_.empty()) forget(shown_.begin()->first);
}

void LibnotifyNotifier::setOnClick(std::function<void(std::optional<std::string>)> onClick) {
  onClick_ = std::move(onClick);
}

void LibnotifyNotifier::show(const NotificationRequest& request) {
  auto it = shown_.find(request.identifier);
  if (it == shown_.end()) {
    auto shown = std::make_unique<Shown>();
    shown->owner = this;
    shown->identifier = request.identifier;
    shown->notification.reset(
        notify_notification_new(request.title.c_str(), request.body.c_str(), nullptr));
    // The address stays valid when the unique_ptr moves into the map, since the Shown itself does
    // not move.
    shown->closedHandler = g_signal_connect(shown->notification.get(), "closed",
                                            G_CALLBACK(&LibnotifyNotifier::closed), shown.get());
    it = shown_.emplace(request.identifier, std::move(shown)).first;
  } else {
    // The same object keeps its server id, so the server replaces what it shows.
    notify_notification_update(it->second->notification.get(), request.title.c_str(),
                               request.body.c_str(), nullptr);
    // The action is added again below for new and updated notifications alike, so the earlier one
    // is removed first.
    notify_notification_clear_actions(it->second->notification.get());
  }
  Shown& shown = *it->second;
  // Changed in place, so a click on a replaced notification reports the id of the latest request.
  shown.id = request.id;
  NotifyNotification* n = shown.notification.get();
  notify_notification_set_app_name(n, "Tolvin");
  notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(TOLVIN_APP_ID));
  notify_notification_set_hint(n, "sound-name", g_variant_new_string("message-new-instant"));
  notify_notification_add_action(n, "default", "Open", &LibnotifyNotifier::clicked, &shown,
                                 nullptr);
  GError* error = nullptr;
  // Without a server nothing is shown; the page is not told, as with any delivery error.
  if (!notify_notification_show(n, &error)) g_error_free(error);
}

void LibnotifyNotifier::close(const std::string& identifier) {
  const auto it = shown_.find(identifier);
  if (it == shown_.end()) return;
  GError* error = nullptr;
  if (!notify_notification_close(it->second->notification.get(), &error)) g_error_free(error);
  // The entry goes even if the server could not be told to close it.
  forget(identifier);
}

void LibnotifyNotifier::forget(const std::string& identifier) {
  const auto it = shown_.find(identifier);
  if (it == shown_.end()) return;
  NotifyNotification* n = it->second->notification.get();
  // Both callbacks hold the address of the Shown, so they are detached before it is erased.
  g_signal_handler_disconnect(n, it->second->closedHandler);
  notify_notification_clear_actions(n);
  // The identifier may be a reference into this very entry, as from closed and the destructor, so
  // it must not be read after the erase.
  shown_.erase(it);
}

void LibnotifyNotifier::clicked(NotifyNotification*, char*, void* data) {
  const auto* shown = static_cast<Shown*>(data);
  // The callback may replace onClick_ or show another notification: work on copies.
  const auto onClick = shown->owner->onClick_;
  const std::string id = shown->id;
  onClick(id);
}

void LibnotifyNotifier::closed(NotifyNotification*, void* data) {
  auto* shown = static_cast<Shown*>(data);
  shown->owner->forget(shown->identifier);
}

// Two steps, the bus and then the server. Failure at either one calls done with false.
void LibnotifyNotifier::requestAuthorization(std::function<void(bool)> done) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, busReady, new AuthorizationCall{std::move(done)});
}

}  // namespace tolvin
