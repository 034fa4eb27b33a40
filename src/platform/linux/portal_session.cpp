/*
 * Opens a remote desktop session with one monitor's stream through the desktop portal, then sends
 * pointer and keyboard input into it over D-Bus. PortalSession::start builds a Connection, whose
 * constructor reaches the bus, and calls begin, which must create the session, select devices and
 * sources and start it in that order. Signals are dispatched on the Connection's own thread, where
 * they store an answer or set the atomic `ended_`, while the calls themselves block the calling
 * thread. PortalSession adds the record of what is pressed, guarded by one mutex, so that a
 * finished session leaves nothing down.
 */
#include "platform/linux/portal_session.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/keychain.h"
#include "platform/linux/call_deadline.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/main_context_thread.h"
#include "platform/linux/session_bus.h"

namespace tolvin {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
constexpr char kSession[] = "org.freedesktop.portal.Session";
// Mutter's own remote desktop, which GNOME's portal drives: owned on the bus exactly when
// mutter is the compositor.
constexpr char kMutterRemoteDesktop[] = "org.gnome.Mutter.RemoteDesktop";
// One D-Bus call to the portal (not the person's answer, which `consentLimit` bounds).
constexpr int kCallTimeoutMs = 10'000;

// The portal's device and source bits.
constexpr guint32 kKeyboard = 1, kPointer = 2;
constexpr guint32 kMonitor = 1;
constexpr guint32 kCursorEmbedded = 2, kCursorMetadata = 4;
constexpr guint32 kPersistUntilRevoked = 2;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

Error portalError(PortalFailure failure, std::string message) {
  return Error(kPortalDomain, static_cast<int>(failure), std::move(message));
}

Error endedError() {
  return portalError(PortalFailure::kEnded,
                     "The desktop ended the screen sharing and remote control session.");
}

// An a{sv} of `entries` (floating).
GVariant* options(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  // The builder takes over each floating value, so callers pass fresh g_variant_new results and
  // free nothing.
  for (const auto& [key, value] : entries) g_variant_builder_add(&builder, "{sv}", key, value);
  return g_variant_builder_end(&builder);
}

// None also when the entry holds another type than uint32, since the lookup checks the format.
std::optional<guint32> lookupUint(GVariant* dict, const char* key) {
  guint32 value = 0;
  if (dict != nullptr && g_variant_lookup(dict, key, "u", &value)) return value;
  return std::nullopt;
}

// A portal request's answer: 0 granted, 1 cancelled by the person, 2 refused otherwise.
struct Response {
  // Starts as a refusal: only a code read from the signal can count as granted.
  guint32 code = 2;
  VariantPtr results;
};

// Waits for one Request's Response signal.
struct PendingResponse {
  // Guards `response`, which the signal's thread writes and the requesting thread takes.
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<Response> response;
};

}  // namespace

// Owns the bus connection, its subscriptions and the portal's session object. The callbacks hold a
// bare `this`, so the destructor removes them on the thread that runs them before any member goes.
class PortalSession::Connection {
 public:
  explicit Connection(const PortalSessionOptions& options) : options_(options) {
    GError* raw = nullptr;
    // Never GLib's own look-up, which would start a bus through the X display.
    const std::optional<std::string> address = sessionBusAddress();
    // A throw from the constructor skips ~Connection and destroys the members alone. That is
    // enough here and after a failed connection, as nothing has been subscribed yet.
    if (!address) throw missing(nullptr);
    // Made on the thread, so that its `closed` signal is dispatched there.
    thread_.run([&] {
      const CallDeadline deadline(kSessionBusLimit);
      bus_.reset(g_dbus_connection_new_for_address_sync(
          address->c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, deadline.cancellable(), &raw));
      if (!bus_) return;
      closedHandler_ = g_signal_connect(
          bus_.get(), "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
            static_cast<Connection*>(self)->end();
          }),
          this);
      // The portal is usually started on demand: only its end after it was seen counts.
      portalWatch_ = g_bus_watch_name_on_connection(
          bus_.get(), kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
            static_cast<Connection*>(self)->portalSeen_ = true;
          },
          [](GDBusConnection*, const gchar*, gpointer self) {
            auto& connection = *static_cast<Connection*>(self);
            // GLib also reports the name as vanished when it has no owner at the time the watch
            // begins. `portalSeen_` is still false then, so a portal not started yet does not end
            // the session.
            if (connection.portalSeen_) connection.end();
          },
          this, nullptr);
    });
    if (!bus_) throw missing(raw);
    // The portal builds request paths from the caller's unique name without its colon and with
    // dots as underscores. For ":1.42" the + 1 leaves "1.42", the loop makes it "1_42", and the
    // prefix becomes "/org/freedesktop/portal/desktop/request/1_42/".
    std::string sender = g_dbus_connection_get_unique_name(bus_.get()) + 1;
    for (char& c : sender) c = c == '.' ? '_' : c;
    requestPrefix_ = std::string(kPortalPath) + "/request/" + sender + "/";
  }

  // Also cleans up after a begin that threw: the session is closed if CreateSession had already
  // given its path, and the ids still at zero are skipped.
  ~Connection() {
    if (!sessionPath_.empty() && !ended_) {
      // Ends the desktop's side at once (its "sharing" indicator, the stream).
      call(kSession, "Close", nullptr, sessionPath_.c_str());
    }
    thread_.run([&] {
      if (closedSubscription_ != 0) {
        g_dbus_connection_signal_unsubscribe(bus_.get(), closedSubscription_);
      }
      if (portalWatch_ != 0) g_bus_unwatch_name(portalWatch_);
      if (bus_ != nullptr) {
        // Disconnected before the close below, which emits "closed" itself and would otherwise
        // call end() on an object being destroyed.
        if (closedHandler_ != 0) g_signal_handler_disconnect(bus_.get(), closedHandler_);
        g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
        bus_.reset();
      }
    });
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs once, before the session is handed out. Every failure throws, and the Connection's
  // destructor then closes whatever session exists by that point.
  void begin() {
    // Doubles as the test for the interface: a failed read gives 0, which no real version has.
    const guint32 version = property(kRemoteDesktop, "version").value_or(0);
    if (version == 0) {
      throw portalError(PortalFailure::kMissing,
                        "The desktop has no remote desktop portal "
                        "(org.freedesktop.portal.RemoteDesktop), so Tolvin cannot share the "
                        "screen or use the keyboard and pointer.");
    }
    // Asks for both devices when the property cannot be read, and never for bits this class does
    // not use: an answer of 7 gives 7 & 3 = 3.
    const guint32 devices =
        property(kRemoteDesktop, "AvailableDeviceTypes").value_or(kKeyboard | kPointer) &
        (kKeyboard | kPointer);
    // An unreadable version counts as 1, which keeps the cursor option out of SelectSources below.
    const guint32 screenCastVersion = property(kScreenCast, "version").value_or(1);
    const guint32 cursorModes = property(kScreenCast, "AvailableCursorModes").value_or(0);

    Response created = request(kRemoteDesktop, "CreateSession", nullptr, {}, callLimit());
    const gchar* handle = nullptr;
    if (created.code != 0 || !created.results ||
        !g_variant_lookup(created.results.get(), "session_handle", "&s", &handle)) {
      throw failed("it made no session");
    }
    // Copied because `handle` points into `created.results`. From here on the destructor has a
    // session to close.
    sessionPath_ = handle;
    // Before the remaining steps, so that a session closed while the person is still being asked
    // ends the wait in request().
    subscribeClosed();

    // Where the portal can remember the answer, the person is asked once: the token from the
    // last time stands for their answer.
    const bool persists = version >= 2 && options_.tokens != nullptr;
    std::optional<std::string> token;
    if (persists) token = options_.tokens->get(PortalSession::kRestoreTokenAccount);
    std::vector<std::pair<const char*, GVariant*>> deviceOptions = {
        {"types", g_variant_new_uint32(devices)}};
    if (persists) {
      deviceOptions.emplace_back("persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
      if (token && !token->empty()) {
        deviceOptions.emplace_back("restore_token", g_variant_new_string(token->c_str()));
      }
    }
    expectGranted(
        request(kRemoteDesktop, "SelectDevices", sessionPath_.c_str(), deviceOptions, callLimit()));

    std::vector<std::pair<const char*, GVariant*>> sourceOptions = {
        {"types", g_variant_new_uint32(kMonitor)}, {"multiple", g_variant_new_boolean(FALSE)}};
    // Metadata is preferred to a cursor drawn into the frames: modes 7 give 4, modes 3 give 2.
    // With modes 1 the option is left out and the portal's default applies.
    if (screenCastVersion >= 2 && (cursorModes & (kCursorMetadata | kCursorEmbedded)) != 0) {
      sourceOptions.emplace_back(
          "cursor_mode",
          g_variant_new_uint32((cursorModes & kCursorMetadata) != 0 ? kCursorMetadata
                                                                    : kCursorEmbedded));
    }
    expectGranted(
        request(kScreenCast, "SelectSources", sessionPath_.c_str(), sourceOptions, callLimit()));

    // Here the desktop asks the person.
    Response started =
        request(kRemoteDesktop, "Start", sessionPath_.c_str(), {}, options_.consentLimit, "");
    expectGranted(started);
    // Must come before the motion unit is chosen: it assigns the whole of `stream_`, which would
    // put `motion` back to its default.
    readStart(started.results.get());
    // Mutter takes absolute motion in the stream's pixels, whatever the portal says the area's
    // size is; other desktops in the area's points, as the portal documents.
    if (hasOwner(kMutterRemoteDesktop)) stream_.motion = MotionUnit::kStreamPixels;
    // Only a token that differs from the one sent is stored, so the next start offers the latest.
    // Results without a token leave the stored one as it is.
    const gchar* newToken = nullptr;
    if (persists && g_variant_lookup(started.results.get(), "restore_token", "&s", &newToken) &&
        token != std::optional<std::string>(newToken)) {
      options_.tokens->set(PortalSession::kRestoreTokenAccount, std::string(newToken));
    }
  }

  bool ended() const { return ended_; }
  // Devices and stream are written only within begin, so later readers on other threads need no
  // lock.
  guint32 devices() const { return devices_; }
  const PortalStream& stream() const { return stream_; }

  Fd openPipeWireRemote() {
    ensureRunning();
    GUnixFDList* rawFds = nullptr;
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
        bus_.get(), kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(o@a{sv})", sessionPath_.c_str(), options({})), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &rawFds, nullptr, &raw));
    // Takes the list over before the reply is checked, so it is freed on every way out.
    GObjectPtr<GUnixFDList> fds(rawFds);
    if (!reply) throw failed(raw);
    // The reply carries no descriptor, only its index in the list that came with the message.
    gint32 index = 0;
    g_variant_get(reply.get(), "(h)", &index);
    // The list hands out a duplicate, which the Fd owns and which outlives the list. Without a
    // list the Fd is empty and `raw` stays null, so the error says "no reason given".
    Fd fd(fds ? g_unix_fd_list_get(fds.get(), index, &raw) : -1);
    if (!fd) throw failed(raw);
    return fd;
  }

  // A Notify* call on the session: `arguments` follow the session and its (empty) options.
  void notify(const char* method, GVariant* arguments) {
    // Sunk before the check below can throw; a floating variant would leak then.
    VariantPtr owned(g_variant_ref_sink(arguments));
    ensureRunning();
    // Puts the session and options in front of the arguments: "(udd)" for an absolute motion goes
    // out as "(oa{sv}udd)".
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_TUPLE);
    g_variant_builder_add(&builder, "o", sessionPath_.c_str());
    g_variant_builder_add_value(&builder, options({}));
    GVariantIter iter;
    g_variant_iter_init(&iter, owned.get());
    while (GVariant* value = g_variant_iter_next_value(&iter)) {
      g_variant_builder_add_value(&builder, value);
      // The iterator gave a reference of its own and the builder took another, so this one has to
      // go.
      g_variant_unref(value);
    }
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), kPortal, kPortalPath, kRemoteDesktop, method, g_variant_builder_end(&builder),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
    if (!reply) {
      ErrorPtr error(raw);
      // Looked at again, since the session may have ended after ensureRunning let the call
      // through; the caller then gets kEnded and not a plain failure.
      if (ended_) throw endedError();
      throw portalError(PortalFailure::kFailed, "The desktop did not take the input (" +
                                                    std::string(method) + "): " + error->message);
    }
  }

 private:
  // For requests that need no person. The D-Bus call and the wait for its Response are timed
  // separately, so each may take these ten seconds.
  std::chrono::milliseconds callLimit() const { return std::chrono::milliseconds(kCallTimeoutMs); }

  // Called from the bus callbacks on the thread. Nothing sets the flag back: a portal that returns
  // does not revive the session.
  void end() { ended_ = true; }

  void ensureRunning() const {
    if (ended_) throw endedError();
  }

  // Takes over `raw`, which may be null when there was no address to try.
  static Error missing(GError* raw) {
    ErrorPtr error(raw);
    return portalError(PortalFailure::kMissing,
                       std::string("There is no session bus to reach the desktop portal") +
                           (error ? std::string(": ") + error->message : "."));
  }

  static Error failed(GError* raw) {
    ErrorPtr error(raw);
    return failed(error ? std::string(error->message) : "no reason given");
  }
  static Error failed(const std::string& why) {
    return portalError(PortalFailure::kFailed,
                       "The desktop could not start screen sharing and remote control: " + why);
  }

  // Codes 1 and 2 both become kRefused, so callers cannot tell a cancelled dialog from another
  // refusal.
  static void expectGranted(const Response& response) {
    if (response.code == 0) return;
    throw portalError(PortalFailure::kRefused,
                      "The desktop did not allow screen sharing and remote control.");
  }

  // A property of the portal; none when it has no such interface or property.
  std::optional<guint32> property(const char* interface, const char* name) {
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, nullptr));
    if (!reply) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    VariantPtr value(boxed);
    // g_variant_get_uint32 demands exactly this type, so a property of any other type counts as
    // absent.
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(value.get());
  }

  bool hasOwner(const char* name) {
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, nullptr));
    // Asks the bus itself, and a failed call counts as no owner, which leaves the motion unit in
    // area points.
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
  }

  // A method call without a Response: errors ignored.
  void call(const char* interface, const char* method, GVariant* arguments, const char* path) {
    VariantPtr reply(g_dbus_connection_call_sync(bus_.get(), kPortal, path, interface, method,
                                                 arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                 kCallTimeoutMs, nullptr, nullptr));
  }

  // Calls a method answered through a Request object's Response signal, subscribed to before
  // the call (the answer may come before the call returns). `session` is the first argument
  // when given, `parentWindow` after it when given, then the options with the request's token.
  Response request(const char* interface, const char* method, const char* session,
                   std::vector<std::pair<const char*, GVariant*>> entries,
                   std::chrono::milliseconds limit, const char* parentWindow = nullptr) {
    // The counter gives each request its own token, and prefix and token together make the path
    // the Response will come from: the first request listens on ".../request/1_42/tolvin1". That
    // is how it can subscribe before calling.
    const std::string token = "tolvin" + std::to_string(++requests_);
    const std::string path = requestPrefix_ + token;
    entries.emplace_back("handle_token", g_variant_new_string(token.c_str()));
    // A null session means CreateSession, which also has to be told a token for the session object
    // it makes.
    if (session == nullptr) {
      entries.emplace_back("session_handle_token", g_variant_new_string(token.c_str()));
    }
    GVariantBuilder dict;
    g_variant_builder_init(&dict, G_VARIANT_TYPE_VARDICT);
    for (const auto& [key, value] : entries) g_variant_builder_add(&dict, "{sv}", key, value);
    // The argument types follow from the pointers given: "(a{sv})" for CreateSession, "(oa{sv})"
    // for the two Select calls and "(osa{sv})" for Start.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_TUPLE);
    if (session != nullptr) g_variant_builder_add(&arguments, "o", session);
    if (parentWindow != nullptr) g_variant_builder_add(&arguments, "s", parentWindow);
    g_variant_builder_add_value(&arguments, g_variant_builder_end(&dict));

    // Shared with the subscription, which holds a heap copy of the pointer that GLib frees through
    // the last callback. A signal handled late still finds the object alive.
    auto pending = std::make_shared<PendingResponse>();
    guint subscription = 0;
    // GLib delivers signals to the main context of the thread that subscribed. On this thread they
    // arrive while the caller blocks below.
    thread_.run([&] {
      subscription = g_dbus_connection_signal_subscribe(
          bus_.get(), kPortal, kRequest, "Response", path.c_str(), nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
             GVariant* parameters, gpointer data) {
            auto& pending = **static_cast<std::shared_ptr<PendingResponse>*>(data);
            Response response;
            GVariant* results = nullptr;
            g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
            response.results.reset(results);
            std::lock_guard lock(pending.mutex);
            pending.response = std::move(response);
            pending.answered.notify_all();
          },
          new std::shared_ptr<PendingResponse>(pending),
          [](gpointer data) { delete static_cast<std::shared_ptr<PendingResponse>*>(data); });
    });
    const auto unsubscribe = [&] {
      thread_.run([&] { g_dbus_connection_signal_unsubscribe(bus_.get(), subscription); });
    };

    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), kPortal, kPortalPath, interface, method, g_variant_builder_end(&arguments),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
    if (!reply) {
      unsubscribe();
      ErrorPtr error(raw);
      // Only errors sent by the other side carry a D-Bus name. The three names below mean nothing
      // there offers the method, reported as kMissing; others, such as a local timeout, become
      // kFailed.
      if (g_dbus_error_is_remote_error(error.get())) {
        GCharPtr name(g_dbus_error_get_remote_error(error.get()));
        const std::string remote = name.get();
        if (remote == "org.freedesktop.DBus.Error.ServiceUnknown" ||
            remote == "org.freedesktop.DBus.Error.UnknownMethod" ||
            remote == "org.freedesktop.DBus.Error.UnknownInterface") {
          throw portalError(PortalFailure::kMissing,
                            "The desktop has no remote desktop portal "
                            "(org.freedesktop.portal.RemoteDesktop).");
        }
      }
      throw failed(std::string(method) + ": " + error->message);
    }

    std::unique_lock lock(pending->mutex);
    // The portal's end wakes nobody: look again now and then.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Each wait lasts at most 200 ms and never passes the deadline, so an end during a
    // three-minute dialog is noticed within about 200 ms. The loop also absorbs spurious wake-ups.
    while (!pending->response && !ended_ && std::chrono::steady_clock::now() < deadline) {
      pending->answered.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                                std::chrono::milliseconds(200)));
    }
    std::optional<Response> response = std::move(pending->response);
    // Released before unsubscribing, which has to run on the signal's thread: a callback waiting
    // there for this mutex would block that thread, and both sides would wait forever.
    lock.unlock();
    unsubscribe();
    // An answer that arrived counts even if the session ended meanwhile; the end shows at the next
    // call.
    if (response) return std::move(*response);
    if (ended_) throw endedError();
    // Withdraws the question, as nobody is left to take the answer.
    call(kRequest, "Close", nullptr, path.c_str());
    throw portalError(PortalFailure::kTimedOut,
                      "Nobody answered the desktop's question about screen sharing and remote "
                      "control in time.");
  }

  // Needs `sessionPath_`. The callback gets a bare `this` and no free function, because the
  // destructor unsubscribes it.
  void subscribeClosed() {
    thread_.run([&] {
      closedSubscription_ = g_dbus_connection_signal_subscribe(
          bus_.get(), kPortal, kSession, "Closed", sessionPath_.c_str(), nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             gpointer self) { static_cast<Connection*>(self)->end(); },
          this, nullptr);
    });
  }

  // Start's results: the devices granted and the one stream.
  void readStart(GVariant* results) {
    // Without this entry no device counts as granted: the session still starts, with neither
    // keyboard nor pointer.
    devices_ = lookupUint(results, "devices").value_or(0);
    GVariantIter* streams = nullptr;
    if (results == nullptr || !g_variant_lookup(results, "streams", "a(ua{sv})", &streams)) {
      throw failed("it started no screen stream");
    }
    guint32 node = 0;
    GVariant* properties = nullptr;
    // Takes the first stream, as SelectSources asked for a single one. An entry (57, position
    // (1920, 0), size (2560, 1440)) gives node 57 and an area of 2560 by 1440 at x 1920; an entry
    // without a position lies at 0, 0.
    const bool found = g_variant_iter_next(streams, "(u@a{sv})", &node, &properties);
    g_variant_iter_free(streams);
    if (!found) throw failed("it started no screen stream");
    VariantPtr owned(properties);
    gint32 x = 0, y = 0, width = 0, height = 0;
    g_variant_lookup(properties, "position", "(ii)", &x, &y);
    // A portal may leave the size out: the frames' own size is then the point space.
    g_variant_lookup(properties, "size", "(ii)", &width, &height);
    stream_ = {
        .nodeId = node,
        .area = {.x = double(x), .y = double(y), .width = double(width), .height = double(height)}};
  }

  // A copy, but `tokens` inside it is still the caller's pointer: the keychain must live until
  // begin returns.
  const PortalSessionOptions options_;
  // Written on the bus thread and read from whichever thread calls in, hence atomic.
  std::atomic<bool> ended_ = false;
  std::string requestPrefix_;
  std::string sessionPath_;
  int requests_ = 0;
  guint32 devices_ = 0;
  PortalStream stream_;
  GObjectPtr<GDBusConnection> bus_;
  gulong closedHandler_ = 0;
  guint portalWatch_ = 0;
  bool portalSeen_ = false;  // on the thread only
  guint closedSubscription_ = 0;
  // Last: stopped first, so no callback runs while the rest is destroyed.
  MainContextThread thread_;
};

// If begin throws, destroying `connection` closes a session left half made.
std::unique_ptr<PortalSession> PortalSession::start(const PortalSessionOptions& options) {
  auto connection = std::make_unique<Connection>(options);
  connection->begin();
  return std::unique_ptr<PortalSession>(new PortalSession(std::move(connection)));
}

PortalSession::PortalSession(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

// Defined here because the unique_ptr needs the complete Connection to delete it.
PortalSession::~PortalSession() = default;

bool PortalSession::ended() const {
  return finished_ || connection_->ended();
}
// Tells what was granted, not what was asked for: with devices 1 there is a keyboard and no
// pointer.
bool PortalSession::hasKeyboard() const {
  return (connection_->devices() & kKeyboard) != 0;
}
bool PortalSession::hasPointer() const {
  return (connection_->devices() & kPointer) != 0;
}
const PortalStream& PortalSession::stream() const {
  return connection_->stream();
}
Fd PortalSession::openPipeWireRemote() {
  return connection_->openPipeWireRemote();
}

// Sends `at` unconverted, so it must already be in the unit that stream().motion names.
void PortalSession::pointerMotionAbsolute(Point at) {
  connection_->notify("NotifyPointerMotionAbsolute",
                      g_variant_new("(udd)", connection_->stream().nodeId, at.x, at.y));
}

void PortalSession::pointerMotionRelative(Point by) {
  connection_->notify("NotifyPointerMotion", g_variant_new("(dd)", by.x, by.y));
}

void PortalSession::pointerButton(int evdevButton, bool pressed) {
  pressing(Held::kButton, evdevButton, pressed, [&] {
    connection_->notify("NotifyPointerButton",
                        g_variant_new("(iu)", gint32(evdevButton), guint32(pressed ? 1 : 0)));
  });
}

// A wheel step leaves nothing pressed, so it needs neither the record nor the lock.
void PortalSession::pointerAxisDiscrete(int axis, int steps) {
  connection_->notify("NotifyPointerAxisDiscrete",
                      g_variant_new("(ui)", guint32(axis), gint32(steps)));
}

void PortalSession::keyboardKeysym(std::uint32_t keysym, bool pressed) {
  pressing(Held::kKeysym, keysym, pressed, [&] {
    connection_->notify("NotifyKeyboardKeysym",
                        g_variant_new("(iu)", gint32(keysym), guint32(pressed ? 1 : 0)));
  });
}

void PortalSession::keyboardKeycode(int evdevKeycode, bool pressed) {
  pressing(Held::kKeycode, evdevKeycode, pressed, [&] {
    connection_->notify("NotifyKeyboardKeycode",
                        g_variant_new("(iu)", gint32(evdevKeycode), guint32(pressed ? 1 : 0)));
  });
}

// The lock is held through the blocking call, so a finish on another thread waits for a press
// under way and then releases it. Releases are still let through after finish. A press repeated
// without a release is recorded once, and one release clears it.
void PortalSession::pressing(Held kind, std::int64_t code, bool down,
                             const std::function<void()>& send) {
  const std::lock_guard lock(heldMutex_);
  if (finished_ && down) throw endedError();
  // Recorded before it is sent: a press whose call failed may still have reached the desktop.
  if (down) {
    held_.insert({kind, code});
  } else {
    held_.erase({kind, code});
  }
  send();
}

void PortalSession::letGo() {
  // Emptied first, so a second letGo sends nothing again. The set orders by kind, then code:
  // buttons are released first, then keycodes, then keysyms.
  const auto held = std::exchange(held_, {});
  for (const auto& [kind, code] : held) {
    try {
      switch (kind) {
        case Held::kButton:
          connection_->notify("NotifyPointerButton", g_variant_new("(iu)", gint32(code), 0u));
          break;
        case Held::kKeycode:
          connection_->notify("NotifyKeyboardKeycode", g_variant_new("(iu)", gint32(code), 0u));
          break;
        case Held::kKeysym:
          connection_->notify("NotifyKeyboardKeysym", g_variant_new("(iu)", gint32(code), 0u));
          break;
      }
    } catch (const Error&) {
      // The session is over, and the desktop let go of what it held with it; or the portal
      // fails, and the rest would fail alike, each after its call's time limit.
      return;
    }
  }
}

// Unlike finish, leaves the session open for further presses.
void PortalSession::releaseHeld() {
  const std::lock_guard lock(heldMutex_);
  letGo();
}

void PortalSession::finish() {
  const std::lock_guard lock(heldMutex_);
  // Set under the lock and before letting go, so no press can slip in behind the releases. Those
  // go straight to notify, which looks at the connection's end and not at this flag.
  finished_ = true;
  letGo();
}

}  // namespace tolvin
