/*
 * Runs a private dbus-daemon on a socket in the test's folder and keeps one connection of its own
 * to it. The constructor writes the configuration, starts the daemon, waits for the socket and
 * then connects. The queries and own() go through that connection to the bus driver, so their
 * answers hold only while the daemon runs, that is, before stop().
 */
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/subprocess.h"

namespace tolvin::testing {

// A session bus of the test's own, without any service to start on demand.
class OwnSessionBus {
 public:
  explicit OwnSessionBus(const std::filesystem::path& folder)
      : address_("unix:path=" + (folder / "bus").string()) {
    const auto config = folder / "bus.conf";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the daemon reads it.
    std::ofstream(config) << "<busconfig><type>session</type><listen>" << address_
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    daemon_ = Subprocess::spawn(
        {.executable = "/usr/bin/dbus-daemon",
         .args = {"--config-file=" + config.string(), "--nofork", "--nopidfile"}});
    // Another process's start, not a timed behaviour.
    for (int i = 0; i < 1000 && !std::filesystem::exists(folder / "bus"); ++i) {
      // At most 1000 rounds of 20 ms, about 20 s, and the wait ends as soon as the socket exists.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    GError* error = nullptr;
    // A private connection, unlike one from g_bus_get_sync, does not by default end the process
    // when the bus goes away, so stop() can be called in the middle of a test.
    watcher_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_error_free(error);
  }
  ~OwnSessionBus() {
    stop();
    if (watcher_) g_object_unref(watcher_);
  }
  const std::string& address() const { return address_; }
  void stop() {
    daemon_->signal(SIGTERM);
    daemon_->waitFor(std::chrono::seconds(10));
  }

  // Whether the process `pid` has a connection to this bus.
  bool connected(pid_t pid) const {
    if (!watcher_) return false;
    GVariant* names = call("ListNames", nullptr, "(as)");
    if (!names) return false;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    bool found = false;
    g_variant_get(names, "(as)", &iter);
    while (!found && g_variant_iter_next(iter, "&s", &name)) {
      // Only unique names such as ":1.4" are looked up. Each connection has exactly one, so
      // well-known names would only repeat the same processes.
      if (name[0] != ':') continue;
      // A program may leave the bus between the two calls; its lookup then fails and the name is
      // passed over.
      if (GVariant* owner = call("GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)")) {
        guint32 owned = 0;
        g_variant_get(owner, "(u)", &owned);
        found = pid_t(owned) == pid;
        g_variant_unref(owner);
      }
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
  }

  // Whether some program has `name` on this bus.
  bool owned(const std::string& name) const {
    GVariant* reply = call("NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)");
    if (!reply) return false;
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has != FALSE;
  }

  // Takes `name` on this bus, as the program that serves it would; false when it could not.
  bool own(const std::string& name) const {
    GVariant* reply =
        call("RequestName", g_variant_new("(su)", name.c_str(), 4u /* no queue */), "(u)");
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // 1 means the name was acquired by this call. A name held by another program, or already held
    // by this connection, gives another code and so false.
    return result == 1;
  }

 private:
  // Takes over a floating `args`. The reply belongs to the caller, who must unref it; it is null
  // on an error, on a reply of another type or after 5 s.
  GVariant* call(const char* method, GVariant* args, const char* type) const {
    return g_dbus_connection_call_sync(watcher_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(type),
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  std::string address_;
  std::shared_ptr<Subprocess> daemon_;
  GDBusConnection* watcher_ = nullptr;
};

}  // namespace tolvin::testing
