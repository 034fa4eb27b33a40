#include "platform/linux/session_bus.h"

#include <filesystem>
#include <memory>

#include "core/text.h"
#include "platform/linux/call_deadline.h"

namespace tolvin {
namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// The socket GLib looks for when DBUS_SESSION_BUS_ADDRESS is not set.
std::filesystem::path runtimeBus() {
  return std::filesystem::path(g_get_user_runtime_dir()) / "bus";
}

// Safe on a terminal, on one line: the address comes from the environment.
std::string printable(std::string_view text) {
  return oneLine(withoutControlCharacters(text), 300);
}

std::string shown(std::chrono::milliseconds limit) {
  return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                   : std::to_string(limit.count()) + " ms";
}

}  // namespace

std::optional<std::string> sessionBusAddress() {
  if (const char* variable = g_getenv("DBUS_SESSION_BUS_ADDRESS")) return variable;
  // As GLib tests it: the path exists, whatever it is.
  const std::filesystem::path socket = runtimeBus();
  std::error_code ec;
  if (!std::filesystem::exists(socket, ec)) return std::nullopt;
  const std::unique_ptr<gchar, decltype(&g_free)> escaped(
      g_dbus_address_escape_value(socket.c_str()), g_free);
  return "unix:path=" + std::string(escaped.get());
}

SessionBus sessionBus(std::chrono::milliseconds limit) {
  const std::optional<std::string> address = sessionBusAddress();
  if (!address) {
    return {nullptr,
            "there is no session bus (DBUS_SESSION_BUS_ADDRESS is not set and there is "
            "no " +
                printable(runtimeBus().string()) + ")"};
  }
  GError* raw = nullptr;
  GDBusConnection* bus = nullptr;
  bool late = false;
  {
    // GLib connects to the address found above: DBUS_SESSION_BUS_ADDRESS or the runtime socket.
    const CallDeadline deadline(limit);
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &raw);
    late = deadline.passed();
  }
  const std::unique_ptr<GError, ErrorFree> error(raw);
  if (bus != nullptr) return {GObjectPtr<GDBusConnection>(bus), ""};
  const std::string where = "the session bus at " + printable(*address);
  if (late) return {nullptr, where + " did not answer within " + shown(limit)};
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return {nullptr, where + " did not answer within " + shown(kSessionBusLimit)};
  }
  return {nullptr, where + " cannot be reached (" +
                       printable(error ? error->message : "no reason given") + ")"};
}

}  // namespace tolvin
