#include "platform/linux/secret_store_libsecret.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <functional>
#include <thread>

#include "core/keychain.h"
#include "core/test_profile.h"
#include "platform/linux/bus_names.h"
#include "platform/linux/call_deadline.h"
#include "platform/linux/session_bus.h"

namespace tolvin {
namespace {

const SecretSchema& schema() {
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return s;
}

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

constexpr const char* kSecretsName = "org.freedesktop.secrets";

}  // namespace

// Listens, on a thread of its own, to every signal of the Secret Service and to its name
// changing owner; `onChange` learns which of the two it was.
class LibsecretStore::Watch {
 public:
  Watch(GDBusConnection* bus, std::function<void(bool ownerChanged)> onChange)
      : bus_(bus),
        onChange_(std::move(onChange)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)) {
    // Signals are delivered to the thread-default context at subscription time.
    g_main_context_push_thread_default(context_);
    fromService_ = g_dbus_connection_signal_subscribe(bus_, kSecretsName, nullptr, nullptr, nullptr,
                                                      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      &Watch::onSignal, this, nullptr);
    ownerChanged_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", nullptr,
        kSecretsName, G_DBUS_SIGNAL_FLAGS_NONE, &Watch::onSignal, this, nullptr);
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~Watch() {
    g_dbus_connection_signal_unsubscribe(bus_, fromService_);
    g_dbus_connection_signal_unsubscribe(bus_, ownerChanged_);
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_object_unref(bus_);
  }

  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* signal, GVariant*, gpointer self) {
    static_cast<Watch*>(self)->onChange_(g_strcmp0(signal, "NameOwnerChanged") == 0);
  }

  GDBusConnection* bus_;
  std::function<void(bool)> onChange_;
  GMainContext* context_;
  GMainLoop* loop_;
  guint fromService_ = 0, ownerChanged_ = 0;
  std::thread thread_;
};

LibsecretStore::LibsecretStore(std::chrono::milliseconds limit) : limit_(limit) {
  SessionBus bus = sessionBus(limit);
  if (bus.connection) {
    watch_ = std::make_unique<Watch>(bus.connection.release(), [this](bool ownerChanged) {
      // A new daemon knows nothing of the old one's session. libsecret forgets its shared
      // proxy only through a name watch dispatched by the main context that was current where
      // it was first used, which may never run (a worker thread): drop it here, so the next
      // call opens a fresh proxy and session with the new owner.
      if (ownerChanged) secret_service_disconnect();
      ++changes_;
    });
  }
}

LibsecretStore::~LibsecretStore() = default;

std::optional<std::uint64_t> LibsecretStore::changes() const {
  if (!watch_) return std::nullopt;
  return changes_.load();
}

SecretLookup LibsecretStore::lookup(const std::string& service, const std::string& account) {
  if (!watch_) return {};
  const CallDeadline deadline(limit_);
  GError* raw = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_password_lookup_binary_sync(&schema(), deadline.cancellable(), &raw, "service",
                                         service.c_str(), "account", account.c_str(), nullptr));
  ErrorPtr error(raw);
  // Nothing found is an answer; an error (a time-out among them) is none.
  if (!value) return {.answered = error == nullptr};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return {.answered = true, .value = std::string(bytes, length)};
}

void LibsecretStore::remove(const std::string& service, const std::string& account) {
  if (!watch_) return;
  const CallDeadline deadline(limit_);
  GError* raw = nullptr;
  secret_password_clear_sync(&schema(), deadline.cancellable(), &raw, "service", service.c_str(),
                             "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  ++changes_;
}

std::optional<std::string> LibsecretStore::add(const std::string& service,
                                               const std::string& account,
                                               const std::string& secret) {
  if (!watch_) return "no session bus answered, so the Secret Service cannot be reached";
  const CallDeadline deadline(limit_);
  GError* raw = nullptr;
  // The item with the same attributes is replaced, never deleted first.
  const gboolean stored = secret_password_store_sync(
      &schema(), SECRET_COLLECTION_DEFAULT, "Tolvin", secret.c_str(), deadline.cancellable(), &raw,
      "service", service.c_str(), "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  ++changes_;
  if (!stored) {
    return error ? std::string(error->message) : "the Secret Service did not store it";
  }
  removeOthers(service, account, secret, deadline);
  return std::nullopt;
}

void LibsecretStore::removeOthers(const std::string& service, const std::string& account,
                                  const std::string& secret, const CallDeadline& deadline) {
  // Items of the same service and account with other attributes (made by secret-tool, an
  // older Tolvin, or in another collection) are found by lookups too, maybe first: only the
  // one just stored is kept. Locked ones tell no value and go too.
  std::unique_ptr<GHashTable, void (*)(GHashTable*)> attributes(
      secret_attributes_build(&schema(), "service", service.c_str(), "account", account.c_str(),
                              nullptr),
      g_hash_table_unref);
  GList* items =
      secret_service_search_sync(nullptr, &schema(), attributes.get(),
                                 SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                 deadline.cancellable(), nullptr);
  bool kept = false;
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    const std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    gsize length = 0;
    const gchar* bytes = value ? secret_value_get(value.get(), &length) : nullptr;
    if (!kept && bytes != nullptr && std::string_view(bytes, length) == secret) {
      kept = true;
      continue;
    }
    secret_item_delete_sync(item, deadline.cancellable(), nullptr);
  }
  g_list_free_full(items, g_object_unref);
}

std::string LibsecretStore::place(const std::string&, const std::string&) const {
  return "the keyring (is a Secret Service such as gnome-keyring running and unlocked? "
         "`tolvin pair --token-file` keeps the token in a file only you can read instead)";
}

bool secretServiceOnSessionBus(std::chrono::milliseconds limit) {
  // The process's shared connection, which libsecret uses too; never a bus started for it.
  const SessionBus found = sessionBus(limit);
  if (!found.connection) return false;
  GDBusConnection* bus = found.connection.get();
  return nameHasOwner(bus, kSecretsName, limit) || nameActivatable(bus, kSecretsName, limit);
}

}  // namespace tolvin
