/*
 * Keeps GTK's dark style preference in step with the desktop's, as the settings portal reports it
 * over the session bus. A Watch subscribes to changes and then asks once for the current value;
 * both paths end in apply(), which sets the GTK property. Replies and signals arrive through the
 * main loop. Whenever the bus, the portal or a known value is lacking, the style stays as it was.
 */
#include "shell/desktop_style_gtk.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/session_bus.h"
#include "shell/desktop_style.h"

namespace tolvin {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr int kCallTimeoutMs = 5000;

// Applies a "color-scheme" value as the portal sends it: a uint32, inside one or more variants
// (Read wraps it once more than ReadOne).
void apply(GVariant* value) {
  // Takes its own reference, so the caller's value stays the caller's while the loop swaps
  // `inner`.
  GVariantPtr inner(g_variant_ref(value));
  // A changed signal arrives here already unwrapped, a ReadOne reply in one variant and a Read
  // reply in two, so the loop runs zero, one or two times.
  while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT)) {
    inner.reset(g_variant_get_variant(inner.get()));
  }
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) return;
  const auto dark = preferDarkStyle(g_variant_get_uint32(inner.get()));
  if (!dark) return;
  // There are no default settings when GTK has no default screen.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", *dark ? TRUE : FALSE, nullptr);
  }
}

}  // namespace

class DesktopStyleFollower::Watch {
 public:
  Watch() : bus_(sessionBus().connection) {
    if (!bus_) return;  // no session bus: nothing to follow
    const std::string ns(kAppearanceNamespace);
    // Subscribed before the first read, so a change made in between is not missed. The namespace
    // filters on the signal's first argument, and no instance is passed because the handler needs
    // none.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortal, kSettings, "SettingChanged", kPortalPath, ns.c_str(),
        G_DBUS_SIGNAL_FLAGS_NONE, &Watch::changed, nullptr, nullptr);
    read("ReadOne");
  }
  ~Watch() {
    // A pending call still gets its callback after this, with a cancelled error, which tells
    // answered() not to touch the freed Watch.
    g_cancellable_cancel(cancel_.get());
    if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  // ReadOne first; portals older than it have only Read.
  void read(const char* method) {
    const std::string ns(kAppearanceNamespace), key(kColorSchemeKey);
    g_dbus_connection_call(bus_.get(), kPortal, kPortalPath, kSettings, method,
                           g_variant_new("(ss)", ns.c_str(), key.c_str()), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel_.get(), &Watch::answered,
                           this);
    // Set after the call is sent, which is early enough: the reply comes only from a later turn of
    // the main loop.
    readOne_ = std::string_view(method) == "ReadOne";
  }

  static void answered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      const bool noReadOne = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
      g_error_free(error);
      if (gone) return;  // `data` is no more
      auto* self = static_cast<Watch*>(data);
      // Falls back at most once: read("Read") clears readOne_, so a second unknown-method error
      // ends here. Other errors, a timeout among them, are not retried.
      if (noReadOne && self->readOne_) self->read("Read");
      return;  // no portal, or no such setting: the style stays as it is
    }
    const GVariantPtr owned(reply);
    GVariantPtr value(g_variant_get_child_value(reply, 0));
    apply(value.get());
  }

  static void changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                      GVariant* parameters, gpointer) {
    // The type is checked first because g_variant_get requires a value that matches its format.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const char* key = nullptr;
    GVariant* value = nullptr;
    // The key is borrowed from `parameters`, while the value is a new reference that `owned`
    // releases.
    g_variant_get(parameters, "(&s&sv)", nullptr, &key, &value);
    const GVariantPtr owned(value);
    if (kColorSchemeKey == key) apply(value);
  }

  const GObjectPtr<GDBusConnection> bus_;
  const GObjectPtr<GCancellable> cancel_{g_cancellable_new()};
  unsigned subscription_ = 0;
  bool readOne_ = true;
};

DesktopStyleFollower::DesktopStyleFollower() : watch_(std::make_unique<Watch>()) {}

// Defined here, where Watch is a complete type and can be destroyed.
DesktopStyleFollower::~DesktopStyleFollower() = default;

}  // namespace tolvin
