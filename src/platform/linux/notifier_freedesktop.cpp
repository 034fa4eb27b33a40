/*
 * Shows notifications by calling the desktop's notification server over D-Bus, with a
 * NotificationBook matching page identifiers to the server's ids. A request goes through the book,
 * which may give a call to send; the reply goes back to the book under the call's ticket, and that
 * may give further calls. Clicks and closings arrive separately as signals and are looked up in
 * the same book. Without a bus connection, showing and closing do nothing and authorization is
 * refused.
 */
#include "platform/linux/notifier_freedesktop.h"

#include <gio/gio.h>
#include <unistd.h>

#include "build_config.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/session_bus.h"
#include "platform/notification_book.h"

namespace tolvin {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kServerTimeoutMs = 5000;  // asking whether a server runs
// A server that has not answered a call by then never will.
constexpr int kCallTimeoutMs = 10000;

// The reply to a close carries nothing of use, but it still has to be collected and released. A
// failure is ignored.
void dropReply(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) g_error_free(error);
}

}  // namespace

// Everything the calls in flight and the signal subscriptions reach, held by them weakly.
struct FreedesktopNotifier::State : std::enable_shared_from_this<State> {
  std::string appName;
  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  NotificationBook book{kRemembered};
  // An empty function that can be called, so a click before setOnClick needs no check.
  std::function<void(std::optional<std::string>)> onClick = [](auto) {};
  guint signals = 0;

  void notify(const NotificationBook::Notify& call) {
    // Allocated for each call and freed by its reply callback, which also runs when the call
    // fails, times out or is cancelled. The ticket tells the book which call the answer belongs
    // to.
    struct Pending {
      std::weak_ptr<State> state;
      std::uint64_t ticket;
    };
    const NotificationRequest& r = call.request;
    GVariantBuilder actions;
    // Actions are a flat list of key and label pairs. The key "default" is what signalled looks
    // for when a click comes back.
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(TOLVIN_APP_ID));
    g_variant_builder_add(&hints, "{sv}", "sound-name",
                          g_variant_new_string("message-new-instant"));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(::getpid()));
    // Building the parameters consumes both builders, so neither is cleared afterwards. The
    // expected type "(u)" makes GLib turn a reply of any other shape into an error, so the
    // callback can unpack a reply without checking it.
    g_dbus_connection_call(
        bus.get(), kName, kPath, kInterface, "Notify",
        g_variant_new("(susssasa{sv}i)", appName.c_str(), call.replaces, "", r.title.c_str(),
                      r.body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // Stays empty when the call failed, and the book is told of that as well, so that the
          // ticket does not stay unanswered.
          std::optional<std::uint32_t> serverId;
          if (reply != nullptr) {
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            serverId = id;
            g_variant_unref(reply);
          }
          if (error != nullptr) g_error_free(error);
          // Gone (the notifier was destroyed and its calls cancelled): nothing to follow up.
          if (const auto state = pending->state.lock()) {
            state->follow(state->book.answered(pending->ticket, serverId));
          }
        },
        new Pending{weak_from_this(), call.ticket});
  }

  void closeOnServer(std::uint32_t serverId) {
    g_dbus_connection_call(bus.get(), kName, kPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", serverId), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, cancellable.get(), dropReply, nullptr);
  }

  // Sends what the book asks for after an answer, the close before the notify. A notify sent here
  // comes back through its own reply, so the exchange goes on until the book has nothing more to
  // send.
  void follow(const NotificationBook::Calls& calls) {
    if (calls.close) closeOnServer(*calls.close);
    if (calls.notify) notify(*calls.notify);
  }

  // Receives every signal of the interface, as the subscription names none, and picks out two. The
  // parameter types are checked first because g_variant_get requires a matching format.
  static void signalled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer data) {
    // The locked pointer also keeps State alive to the end of this function, even if the click
    // callback destroys the notifier.
    const auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
    if (!state) return;
    if (g_strcmp0(signal, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 serverId = 0;
      const gchar* action = nullptr;
      // "&s" borrows the string from parameters, so action is not freed and is valid only while
      // they are.
      g_variant_get(parameters, "(u&s)", &serverId, &action);
      if (g_strcmp0(action, "default") != 0) return;
      const auto id = state->book.clicked(serverId);
      // An id the book does not know is ignored.
      if (!id) return;
      // The callback may replace onClick or show another notification: work on a copy.
      const auto onClick = state->onClick;
      onClick(*id);
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 serverId = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &serverId, &reason);
      state->book.closed(serverId);
    }
  }
};

FreedesktopNotifier::FreedesktopNotifier(std::string appName) : state_(std::make_shared<State>()) {
  state_->appName = std::move(appName);
  // The session bus connection is the process's shared one, already open in a desktop
  // application; without a bus nothing is shown.
  state_->bus = sessionBus().connection;
  if (!state_->bus) return;
  // The subscription owns a heap copy of a weak pointer, which the last argument deletes once GLib
  // is done with it. A shared pointer there would keep State alive for as long as the subscription
  // lasts.
  state_->signals = g_dbus_connection_signal_subscribe(
      state_->bus.get(), kName, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &State::signalled, new std::weak_ptr<State>(state_),
      [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
}

FreedesktopNotifier::~FreedesktopNotifier() {
  // Cancelled calls still run their callbacks later, from the main context. By then State is
  // normally gone, so they find the weak pointer empty and only free their own data.
  g_cancellable_cancel(state_->cancellable.get());
  if (state_->bus) g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->signals);
}

void FreedesktopNotifier::setOnClick(std::function<void(std::optional<std::string>)> onClick) {
  state_->onClick = std::move(onClick);
}

void FreedesktopNotifier::show(const NotificationRequest& request) {
  if (!state_->bus) return;
  // Without a server nothing is shown; the page is not told, as with any delivery error.
  if (const auto call = state_->book.show(request)) state_->notify(*call);
}

void FreedesktopNotifier::close(const std::string& identifier) {
  if (!state_->bus) return;
  if (const auto serverId = state_->book.close(identifier)) state_->closeOnServer(*serverId);
}

void FreedesktopNotifier::requestAuthorization(std::function<void(bool)> done) {
  if (!state_->bus) {
    // Later, as with a server that does not answer.
    GSource* later = g_idle_source_new();
    g_source_set_callback(
        later,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void(bool)>*>(data))(false);
          return G_SOURCE_REMOVE;
        },
        new std::function<void(bool)>(std::move(done)),
        [](gpointer data) { delete static_cast<std::function<void(bool)>*>(data); });
    // A null thread-default context stands for the global one, which g_source_attach accepts. The
    // context takes its own reference, so the local one can be dropped at once.
    g_source_attach(later, g_main_context_get_thread_default());
    g_source_unref(later);
    return;
  }
  // Passes no cancellable, unlike the other calls: done is still called if the notifier is
  // destroyed meanwhile, and the callback uses nothing of the notifier.
  g_dbus_connection_call(
      state_->bus.get(), kName, kPath, kInterface, "GetServerInformation", nullptr,
      G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, kServerTimeoutMs, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::function<void(bool)>> done(
            static_cast<std::function<void(bool)>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Releasing the reply leaves the pointer's value as it was; below it is only compared with
        // null.
        if (reply != nullptr) g_variant_unref(reply);
        if (error != nullptr) g_error_free(error);
        (*done)(reply != nullptr);
      },
      new std::function<void(bool)>(std::move(done)));
}

}  // namespace tolvin
