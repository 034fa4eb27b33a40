#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace tolvin {

// WebKit's sandboxed web process reaches the Wayland display only as a socket named inside the
// runtime folder ($XDG_RUNTIME_DIR/$WAYLAND_DISPLAY, which bubblewrap binds into the sandbox):
// an absolute WAYLAND_DISPLAY, valid for every other client, leaves it without a display. The
// process is handed a name that points at the same socket.
struct KeepWaylandDisplay {
  bool operator==(const KeepWaylandDisplay&) const = default;
};
// The socket lies in the runtime folder: its name alone.
struct NameWaylandDisplay {
  std::string name;
  bool operator==(const NameWaylandDisplay&) const = default;
};
// The socket lies elsewhere: a link of ours in the runtime folder, named after the socket's path
// (the same socket always gets the same link), pointing at it.
struct LinkWaylandDisplay {
  std::string name;
  std::filesystem::path target;
  bool operator==(const LinkWaylandDisplay&) const = default;
};
using WebProcessDisplay = std::variant<KeepWaylandDisplay, NameWaylandDisplay, LinkWaylandDisplay>;

// From WAYLAND_DISPLAY (empty when unset) and the runtime folder.
WebProcessDisplay webProcessDisplay(const std::string& waylandDisplay,
                                    const std::string& runtimeDir);

// Puts the decision into the process's environment (and the link into the runtime folder).
// Before any thread starts. A link that cannot be made leaves WAYLAND_DISPLAY as it was.
void prepareWebProcessDisplay();

}  // namespace tolvin
