#include "web/web_process_display.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/sha256.h"

namespace tolvin {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLinkDigestLength = 16;

// Makes `link` point at `target`, replacing atomically whatever link of ours was there.
bool pointLink(const fs::path& link, const fs::path& target) {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(link, error)) && fs::read_symlink(link, error) == target) {
    return true;
  }
  const fs::path staged = link.string() + "." + std::to_string(::getpid());
  fs::remove(staged, error);
  if (::symlink(target.c_str(), staged.c_str()) != 0) return false;
  // Only a link is ever replaced: a file or a socket by that name is someone else's.
  const auto existing = fs::symlink_status(link, error);
  if (fs::exists(existing) && !fs::is_symlink(existing)) {
    fs::remove(staged, error);
    return false;
  }
  if (::rename(staged.c_str(), link.c_str()) != 0) {
    fs::remove(staged, error);
    return false;
  }
  return true;
}

}  // namespace

WebProcessDisplay webProcessDisplay(const std::string& waylandDisplay,
                                    const std::string& runtimeDir) {
  if (waylandDisplay.empty() || waylandDisplay.front() != '/' || runtimeDir.empty()) {
    return KeepWaylandDisplay{};
  }
  const fs::path socket = fs::path(waylandDisplay).lexically_normal();
  fs::path runtime = fs::path(runtimeDir).lexically_normal();
  if (!runtime.has_filename()) runtime = runtime.parent_path();  // written with a final "/"
  if (!socket.has_filename()) return KeepWaylandDisplay{};
  if (socket.parent_path() == runtime) {
    return NameWaylandDisplay{socket.filename().string()};
  }
  return LinkWaylandDisplay{
      "tolvin-wayland-" + sha256Hex(socket.string()).substr(0, kLinkDigestLength), socket};
}

void prepareWebProcessDisplay() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  // The folder the engine binds the socket from: GLib's, as the engine asks GLib.
  const std::string runtime = g_get_user_runtime_dir();
  const WebProcessDisplay decision = webProcessDisplay(display ? display : "", runtime);
  if (const auto* name = std::get_if<NameWaylandDisplay>(&decision)) {
    g_setenv("WAYLAND_DISPLAY", name->name.c_str(), TRUE);
  } else if (const auto* link = std::get_if<LinkWaylandDisplay>(&decision)) {
    if (pointLink(fs::path(runtime) / link->name, link->target)) {
      g_setenv("WAYLAND_DISPLAY", link->name.c_str(), TRUE);
    }
  }
}

}  // namespace tolvin
