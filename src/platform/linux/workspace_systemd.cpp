#include "platform/linux/workspace_systemd.h"

#include <gio/gio.h>

#include <memory>

#include "platform/linux/gobject_ptr.h"
#include "platform/linux/session_bus.h"
#include "platform/systemd_app_units.h"

namespace tolvin {
namespace {

// A service manager that does not answer within this is taken as absent.
constexpr int kCallTimeoutMs = 2000;

// The units the user's service manager runs applications in, as it lists them; none when there
// is no service manager on the session bus.
std::vector<UnitState> appUnits() {
  const GObjectPtr<GDBusConnection> bus =
      sessionBus(std::chrono::milliseconds(kCallTimeoutMs)).connection;
  if (!bus) return {};
  GError* error = nullptr;
  const char* states[] = {"active", "activating", "reloading", nullptr};
  const char* patterns[] = {"app-*.scope", "app-*.service", nullptr};
  // Never started on demand: a bus that would start one has no desktop's apps in it.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
      "org.freedesktop.systemd1.Manager", "ListUnitsByPatterns",
      g_variant_new("(^as^as)", states, patterns), G_VARIANT_TYPE("(a(ssssssouso))"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return {};
  }
  const std::unique_ptr<GVariant, decltype(&g_variant_unref)> owned(reply, &g_variant_unref);
  std::vector<UnitState> units;
  GVariantIter* rows = nullptr;
  g_variant_get(reply, "(a(ssssssouso))", &rows);
  const char* name = nullptr;
  const char* active = nullptr;
  while (g_variant_iter_next(rows, "(&s&s&s&s&s&s&ou&s&o)", &name, nullptr, nullptr, &active,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
    units.push_back({name, active});
  }
  g_variant_iter_free(rows);
  return units;
}

}  // namespace

std::optional<int> launchHere(
    const std::function<std::optional<int>(GAppLaunchContext* context)>& launch) {
  return launch(nullptr);
}

std::optional<LaunchedEntry> launchInPlace(const LaunchPlace& place, const std::string& name) {
  // Filled on the place's thread, read only once it has given the launch's result back: the
  // place may give up waiting while the launch still runs.
  const auto chosen = std::make_shared<LaunchedEntry>();
  const std::string wanted = name;
  const bool started = place([wanted, chosen](GAppLaunchContext* context) {
                         LaunchHooks hooks;
                         hooks.begin = [chosen](const StartupLaunch& launch, bool) {
                           *chosen = {launch.applicationId, launch.wmClass, launchedName(launch)};
                           return std::string();  // the context's own id (a token), if any
                         };
                         hooks.context = context;
                         return launchDesktopEntry(wanted, hooks);
                       }).has_value();
  if (!started) return std::nullopt;
  return *chosen;
}

std::vector<RunningApp> SystemdScopeWorkspace::runningApplications() {
  std::vector<RunningApp> apps;
  for (const std::string& id : runningDesktopIds(appUnits())) {
    const auto installed = installedEntry(id);
    // Without an entry (removed since, or a helper started under an id of its own) it is no
    // ordinary application, and the id is all that names it.
    if (!installed) {
      apps.push_back({id, false, id});
      continue;
    }
    const DesktopEntry& entry = installed->entry;
    apps.push_back({entry.name.empty() ? id : entry.name, entry.shown, id});
  }
  return apps;
}

void SystemdScopeWorkspace::activate(const RunningApp& app) {
  const auto installed = installedEntry(app.id);
  if (!installed || !installed->dbusActivatable) return;
  // Launching it again hands the running instance a fresh activation token with its Activate
  // call. GNOME may still keep it behind and say "is ready" instead: the desktop decides.
  const std::string id = app.id;
  place_([id](GAppLaunchContext* context) {
    return launchDesktopEntryById(id, {.context = context});
  });
}

std::optional<std::string> SystemdScopeWorkspace::launch(const std::string& name) {
  const auto started = launchInPlace(place_, name);
  if (!started) return std::nullopt;
  return started->name;
}

}  // namespace tolvin
