#include "shell/tray_presence.h"

#include <gio/gio.h>

namespace tolvin {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

}  // namespace

TrayPresence::TrayPresence(std::function<void(bool present)> onChange)
    : onChange_(std::move(onChange)) {
  watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<TrayPresence*>(self)->changed(true);
      },
      // Also where there is no session bus at all: then there is no tray either.
      [](GDBusConnection*, const gchar*, gpointer self) {
        static_cast<TrayPresence*>(self)->changed(false);
      },
      this, nullptr);
}

TrayPresence::~TrayPresence() {
  g_bus_unwatch_name(watch_);
}

void TrayPresence::changed(bool present) {
  if (present_ == present) return;
  present_ = present;
  onChange_(present);
}

}  // namespace tolvin
