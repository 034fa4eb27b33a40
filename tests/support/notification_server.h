/*
 * Starts a mock notification server on the session bus and lets a test read back what was sent to
 * it and answer as a person would. The constructor returns only once the server owns its bus name.
 * After that, notifies() and showing() are worked out afresh from the mock's own call log on each
 * use, so nothing is cached here, and click() has the mock emit a signal. The destructor waits for
 * the name to be released.
 */
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/subprocess.h"

namespace tolvin::testing {

using namespace std::chrono_literals;

// python3-dbusmock's notification server on the test session bus.
class NotificationServer {
 public:
  NotificationServer() {
    process_ =
        Subprocess::spawn({.executable = "/usr/bin/python3",
                           .args = {"-m", "dbusmock", "--template", "notification_daemon", "-p",
                                    R"({"capabilities": "actions body body-markup"})"}});
    GError* error = nullptr;
    // GLib hands out one shared connection per process for the session bus; the reference taken
    // here is given back in the destructor.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) throw std::runtime_error("no session bus");
    const bool up = waitFor([&] { return owned(); }, 20s);
    if (!up) throw std::runtime_error("the notification server did not start");
  }
  ~NotificationServer() {
    process_->signal(SIGTERM);
    process_->waitFor(5s);
    // Waits for the name to be free, so that a server started next does not find it still taken.
    // This needs bus_, which is why the connection is released last.
    waitFor([&] { return !owned(); }, 5s);
    g_object_unref(bus_);
  }

  // The Notify and CloseNotification calls so far, as (method, summary or id, replaces id).
  struct Notify {
    std::uint32_t replaces;
    std::string summary;
  };
  std::vector<Notify> notifies() const {
    std::vector<Notify> found;
    forEachCall([&](const std::string& method, GVariant* args) {
      if (method != "Notify") return;
      // Notify's arguments are application name, replaces id, icon, summary and so on, hence 1 and
      // 3. Each element of the "av" array is itself a variant, so the value has to be unwrapped
      // once more before it is read.
      GVariant* replaces = g_variant_get_child_value(args, 1);
      GVariant* summary = g_variant_get_child_value(args, 3);
      GVariant* r = g_variant_get_variant(replaces);
      GVariant* s = g_variant_get_variant(summary);
      found.push_back({g_variant_get_uint32(r), g_variant_get_string(s, nullptr)});
      g_variant_unref(r), g_variant_unref(s), g_variant_unref(replaces), g_variant_unref(summary);
    });
    return found;
  }
  // What the server shows, replayed from its calls as a server keeps it: Notify with a
  // replaces id takes that notification's place, each other one gets the next id.
  std::map<std::uint32_t, std::string> showing() const {
    std::map<std::uint32_t, std::string> shown;
    std::uint32_t next = 1;
    // Only calls without a replaces id use up a number. Replaces ids 0, 1, 0 with summaries A, B,
    // C give 1: A, then 1: B, then 2: C, so the map ends as {1: B, 2: C}.
    for (const auto& n : notifies()) shown[n.replaces != 0 ? n.replaces : next++] = n.summary;
    forEachCall([&](const std::string& method, GVariant* args) {
      if (method != "CloseNotification") return;
      GVariant* id = g_variant_get_child_value(args, 0);
      GVariant* v = g_variant_get_variant(id);  // the server takes an int32 here
      shown.erase(static_cast<std::uint32_t>(g_variant_get_int32(v)));
      g_variant_unref(v), g_variant_unref(id);
    });
    return shown;
  }
  // The person clicks the notification with this server id.
  void click(std::uint32_t id) {
    GVariantBuilder args;
    // The signal's arguments travel as an array of variants, matching the signature "us": the id,
    // then the action key. g_variant_new below consumes the builder, so it is not cleared here.
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
    g_variant_builder_add(&args, "v", g_variant_new_string("default"));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Mock", "EmitSignal",
        g_variant_new("(sssav)", "org.freedesktop.Notifications", "ActionInvoked", "us", &args),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);
  }

 private:
  // Waits for another process (the server) to get somewhere; polls, a D-Bus round trip each.
  template <typename Done>
  static bool waitFor(Done done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it runs at least once. A round trip may
    // itself take up to 5 s, so the wait can overrun its limit by that much.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  bool owned() const {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // No answer counts as not owned: the constructor keeps polling, and the destructor stops
    // waiting.
    if (reply == nullptr) return false;
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has;
  }
  void forEachCall(const std::function<void(const std::string&, GVariant*)>& each) const {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Mock", "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // A failed call looks like an empty log, so notifies() and showing() come back empty.
    if (reply == nullptr) return;
    GVariant* calls = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
      GVariant* call = g_variant_get_child_value(calls, i);
      // Each log entry is (time, method, arguments); the time at index 0 is not used. The callback
      // borrows the arguments, which are released right after it returns, so it has to copy what
      // it keeps.
      GVariant* method = g_variant_get_child_value(call, 1);
      GVariant* args = g_variant_get_child_value(call, 2);
      each(g_variant_get_string(method, nullptr), args);
      g_variant_unref(args), g_variant_unref(method), g_variant_unref(call);
    }
    g_variant_unref(calls);
    g_variant_unref(reply);
  }

  std::shared_ptr<Subprocess> process_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace tolvin::testing
