#include "platform/linux/wayland_desktop.h"

#include "platform/linux/workspace_x11.h"

namespace tolvin {

class WaylandDesktop::SessionPermissions final : public Permissions {
 public:
  explicit SessionPermissions(const RemoteSessions& sessions) : sessions_(sessions) {}
  bool hasScreenAccess() override { return sessions_.grant().screen; }
  bool hasInputAccess() override { return sessions_.grant().input; }

 private:
  const RemoteSessions& sessions_;
};

WaylandDesktop::WaylandDesktop(RemoteSessions::Factory startSession,
                               std::unique_ptr<DesktopKeymap> keymap, RemoteDisplay::Clock clock)
    : sessions_(std::move(startSession)),
      keymap_(std::move(keymap)),
      display_(sessions_, *keymap_, std::move(clock)),
      // Apps on Wayland come later: for now the desktop's app list is empty, and apps launch
      // through their desktop entries.
      workspace_(std::make_unique<NoWorkspace>()),
      permissions_(std::make_unique<SessionPermissions>(sessions_)) {}

WaylandDesktop::~WaylandDesktop() = default;

void WaylandDesktop::askDesktop() {
  sessions_.session();
}

}  // namespace tolvin
