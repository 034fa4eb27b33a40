/*
 * Asks the bus daemon one blocking question per call and turns the reply into a yes or no; a null
 * reply, whether from an error or the time limit, reads as no.
 */
#include "platform/linux/bus_names.h"

namespace tolvin {
namespace {

GVariant* busCall(GDBusConnection* bus, const char* method, GVariant* parameters,
                  std::chrono::milliseconds limit) {
  // The error pointer is null, so the reason for a failure is dropped and callers see only a null
  // reply.
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", method, parameters, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()),
                                     nullptr, nullptr);
}

}  // namespace

bool nameHasOwner(GDBusConnection* bus, const char* name, std::chrono::milliseconds limit) {
  GVariant* reply = busCall(bus, "NameHasOwner", g_variant_new("(s)", name), limit);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

bool nameActivatable(GDBusConnection* bus, const char* name, std::chrono::milliseconds limit) {
  GVariant* reply = busCall(bus, "ListActivatableNames", nullptr, limit);
  if (reply == nullptr) return false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  // With "&s" this points into the reply's own memory, so the comparison has to finish before the
  // reply is released.
  const gchar* each = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &each)) found = g_strcmp0(each, name) == 0;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

}  // namespace tolvin
