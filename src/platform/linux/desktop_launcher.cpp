/*
 * Finds installed desktop entries and starts them through GLib. A launch by name walks the XDG
 * folders itself and lets chooseDesktopEntry pick among the entries collected, while lookups by id
 * leave the search to GLib. Both kinds of launch end in launchAppInfo, which runs the begin hook,
 * passes its id on in the environment, starts the program and picks up its process id from a
 * signal. The lookups that start nothing return the same entry description plus the D-Bus flag.
 */
#include "platform/linux/desktop_launcher.h"

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "core/error.h"
#include "core/xdg.h"
#include "platform/desktop_entry_choice.h"
#include "platform/linux/gobject_ptr.h"

namespace tolvin {
namespace {

using AppInfo = GObjectPtr<GDesktopAppInfo>;

// Parallel lists: entries[i] was read from files[i], so both must grow together. The index chosen
// among the entries is later used to find the file.
struct Found {
  std::vector<DesktopEntry> entries;
  std::vector<std::filesystem::path> files;
};

// Every entry under one "applications" folder whose id no earlier folder had. The id of
// "a/b.desktop" in a subfolder is "a-b.desktop". Entries GLib cannot load (a TryExec program
// that is not installed, no Exec) do not count as installed.
void collect(const std::filesystem::path& folder, std::set<std::string>& seen, Found& found) {
  // A folder that does not exist sets this at construction, so the loop never starts and nothing
  // is added.
  std::error_code ec;
  // A subfolder the person may not read is passed over, not the end of the walk.
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::skip_permission_denied, ec);
  const std::filesystem::recursive_directory_iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& file = it->path();
    // A failed file check also sets ec, but the continue runs increment first, which resets it, so
    // one bad file does not end the walk.
    if (file.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
    std::string id = file.lexically_relative(folder).string();
    std::replace(id.begin(), id.end(), '/', '-');
    // The id is claimed before GLib tries to load the file, so an entry that fails to load still
    // hides one with the same id in a later folder.
    if (!seen.insert(id).second) continue;
    const AppInfo info(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) continue;
    found.entries.push_back(desktopEntryOf(info.get(), id));
    found.files.push_back(file);
  }
}

// Starts one loaded entry, told to the desktop as the hooks say.
std::optional<int> launchAppInfo(GDesktopAppInfo* info, const DesktopEntry& entry,
                                 const LaunchHooks& hooks) {
  // The smart pointer releases its reference at the end, so a context borrowed from the hooks gets
  // an extra one here and the caller's own stays intact.
  const GObjectPtr<GAppLaunchContext> context(
      hooks.context != nullptr ? G_APP_LAUNCH_CONTEXT(g_object_ref(hooks.context))
                               : g_app_launch_context_new());
  // Stays empty without a begin hook or when the hook gives none; then no variable is set and the
  // failed hook is not called.
  std::string id;
  if (hooks.begin) {
    const GCharPtr icon(g_desktop_app_info_get_string(info, "Icon"));
    const char* wmClass = g_desktop_app_info_get_startup_wm_class(info);
    id = hooks.begin({.name = entry.name,
                      .bin = entry.executable,
                      .icon = icon ? icon.get() : "",
                      .wmClass = wmClass != nullptr ? wmClass : "",
                      .applicationId = entry.id},
                     g_desktop_app_info_get_boolean(info, "StartupNotify"));
    // Given to every application, not only those that announce themselves: the time in it is
    // what its first window is judged by.
    if (!id.empty()) g_app_launch_context_setenv(context.get(), "DESKTOP_STARTUP_ID", id.c_str());
  }
  // Written by the signal handler below through its address, and left at 0 if no signal with a pid
  // arrives before the launch call returns.
  int pid = 0;
  g_signal_connect(context.get(), "launched",
                   G_CALLBACK(+[](GAppLaunchContext*, GAppInfo*, GVariant* data, gpointer pid) {
                     gint32 started = 0;
                     if (g_variant_lookup(data, "pid", "i", &started)) {
                       *static_cast<int*>(pid) = started;
                     }
                   }),
                   &pid);
  GError* error = nullptr;
  const bool started = g_app_info_launch(G_APP_INFO(info), nullptr, context.get(), &error);
  // The context may be the display's, kept beyond this launch: it must not call back here.
  g_signal_handlers_disconnect_by_data(context.get(), &pid);
  if (!started) {
    // Owns the error so that it is freed as the exception leaves, after its code and message have
    // been read.
    const std::unique_ptr<GError, decltype(&g_error_free)> owned(error, &g_error_free);
    if (!id.empty() && hooks.failed) hooks.failed(id);
    throw Error("GLib", error != nullptr ? error->code : 0,
                error != nullptr ? error->message : "The application could not be started.");
  }
  return pid;
}

}  // namespace

// GLib may return null for either string, which becomes empty here. The executable is cut to its
// file name, so "/usr/bin/editor" gives "editor". The last value is true only for an entry marked
// neither Hidden nor NoDisplay.
DesktopEntry desktopEntryOf(GDesktopAppInfo* info, std::string id) {
  GAppInfo* app = G_APP_INFO(info);
  const char* name = g_app_info_get_name(app);
  const char* executable = g_app_info_get_executable(app);
  return {std::move(id), name != nullptr ? name : "",
          executable != nullptr ? std::filesystem::path(executable).filename().string() : "",
          !g_desktop_app_info_get_is_hidden(info) && !g_desktop_app_info_get_nodisplay(info)};
}

std::optional<int> launchDesktopEntry(const std::string& name, const LaunchHooks& hooks) {
  Found found;
  std::set<std::string> seen;
  // The person's own folder goes first: the shared set of seen ids makes the earliest folder win,
  // so an entry there replaces the system's.
  collect(xdgDataHome() / "applications", seen, found);
  for (const auto& dir : xdgDataDirs()) collect(dir / "applications", seen, found);
  const auto chosen = chooseDesktopEntry(found.entries, name);
  if (!chosen) return std::nullopt;

  // Loaded again from its path, since collect lets go of each loaded entry once it has been
  // described.
  const AppInfo info(g_desktop_app_info_new_from_filename(found.files[*chosen].c_str()));
  if (!info) return std::nullopt;  // removed since it was read
  return launchAppInfo(info.get(), found.entries[*chosen], hooks);
}

std::string launchedName(const StartupLaunch& launch) {
  return launch.name.empty() ? launch.applicationId : launch.name;
}

// The id comes without its suffix, but the entry handed to the hooks carries it, as ids from the
// folder walk do.
std::optional<int> launchDesktopEntryById(const std::string& id, const LaunchHooks& hooks) {
  const AppInfo info(g_desktop_app_info_new((id + ".desktop").c_str()));
  if (!info) return std::nullopt;
  return launchAppInfo(info.get(), desktopEntryOf(info.get(), id + ".desktop"), hooks);
}

std::optional<InstalledEntry> installedEntry(const std::string& id) {
  if (id.empty()) return std::nullopt;
  const AppInfo info(g_desktop_app_info_new((id + ".desktop").c_str()));
  if (!info) return std::nullopt;
  return InstalledEntry{desktopEntryOf(info.get(), id + ".desktop"),
                        g_desktop_app_info_get_boolean(info.get(), "DBusActivatable") != FALSE};
}

std::optional<InstalledEntry> installedEntryForAppId(const std::string& appId) {
  if (auto exact = installedEntry(appId)) return exact;
  if (appId.empty()) return std::nullopt;
  // Frees the list together with the references it holds; the strings read in the loop belong to
  // those entries, so the result is built before the list goes.
  const std::unique_ptr<GList, void (*)(GList*)> all(
      g_app_info_get_all(), [](GList* list) { g_list_free_full(list, g_object_unref); });
  for (const GList* item = all.get(); item != nullptr; item = item->next) {
    if (!G_IS_DESKTOP_APP_INFO(item->data)) continue;
    GDesktopAppInfo* info = G_DESKTOP_APP_INFO(item->data);
    const char* id = g_app_info_get_id(G_APP_INFO(info));
    const char* wmClass = g_desktop_app_info_get_startup_wm_class(info);
    // Ids from GLib already end in ".desktop", so unlike in installedEntry nothing is appended. An
    // entry without an id cannot be matched and is passed over.
    if (id == nullptr || !appIdNamesEntry(appId, id, wmClass != nullptr ? wmClass : "")) continue;
    return InstalledEntry{desktopEntryOf(info, id),
                          g_desktop_app_info_get_boolean(info, "DBusActivatable") != FALSE};
  }
  return std::nullopt;
}

}  // namespace tolvin
