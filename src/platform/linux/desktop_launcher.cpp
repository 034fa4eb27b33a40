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

namespace tolvin {
namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfo = std::unique_ptr<GDesktopAppInfo, Unref>;

struct Found {
  std::vector<DesktopEntry> entries;
  std::vector<std::filesystem::path> files;
};

// Every entry under one "applications" folder whose id no earlier folder had. The id of
// "a/b.desktop" in a subfolder is "a-b.desktop". Entries GLib cannot load (a TryExec program
// that is not installed, no Exec) do not count as installed.
void collect(const std::filesystem::path& folder, std::set<std::string>& seen, Found& found) {
  std::error_code ec;
  // A subfolder the person may not read is passed over, not the end of the walk.
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::skip_permission_denied, ec);
  const std::filesystem::recursive_directory_iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& file = it->path();
    if (file.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
    std::string id = file.lexically_relative(folder).string();
    std::replace(id.begin(), id.end(), '/', '-');
    if (!seen.insert(id).second) continue;
    const AppInfo info(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) continue;
    GAppInfo* app = G_APP_INFO(info.get());
    const char* name = g_app_info_get_name(app);
    const char* executable = g_app_info_get_executable(app);
    found.entries.push_back(
        {id, name != nullptr ? name : "",
         executable != nullptr ? std::filesystem::path(executable).filename().string() : "",
         !g_desktop_app_info_get_is_hidden(info.get()) &&
             !g_desktop_app_info_get_nodisplay(info.get())});
    found.files.push_back(file);
  }
}

}  // namespace

bool launchDesktopEntry(const std::string& name) {
  Found found;
  std::set<std::string> seen;
  collect(xdgDataHome() / "applications", seen, found);
  for (const auto& dir : xdgDataDirs()) collect(dir / "applications", seen, found);
  const auto chosen = chooseDesktopEntry(found.entries, name);
  if (!chosen) return false;

  const AppInfo info(g_desktop_app_info_new_from_filename(found.files[*chosen].c_str()));
  if (!info) return false;  // removed since it was read
  GError* error = nullptr;
  if (!g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &error)) {
    const std::unique_ptr<GError, decltype(&g_error_free)> owned(error, &g_error_free);
    throw Error("GLib", error != nullptr ? error->code : 0,
                error != nullptr ? error->message : "The application could not be started.");
  }
  return true;
}

}  // namespace tolvin
