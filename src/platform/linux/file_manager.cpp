#include "platform/linux/file_manager.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/linux/gobject_ptr.h"

namespace tolvin {
namespace {

constexpr int kFileManagerTimeoutMs = 10000;

struct Reveal {
  std::filesystem::path file;
};

void openFolder(const std::filesystem::path& file) {
  const GCharPtr uri(g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr));
  if (uri) g_app_info_launch_default_for_uri_async(uri.get(), nullptr, nullptr, nullptr, nullptr);
}

void shown(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  g_error_free(error);
  openFolder(reveal->file);
}

void busReady(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
  GError* error = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &error));
  const GCharPtr uri(g_filename_to_uri(reveal->file.c_str(), nullptr, nullptr));
  if (!bus || !uri) {
    if (error != nullptr) g_error_free(error);
    openFolder(reveal->file);
    return;
  }
  const char* uris[] = {uri.get(), nullptr};
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kFileManagerTimeoutMs, nullptr, shown, reveal.release());
}

}  // namespace

void revealInFileManager(const std::filesystem::path& file) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, busReady, new Reveal{file});
}

}  // namespace tolvin
