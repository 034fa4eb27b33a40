#include "platform/linux/wayland_desktop.h"

#include "core/error.h"

namespace tolvin {

class WaylandDesktop::SessionPermissions final : public Permissions {
 public:
  explicit SessionPermissions(const RemoteSessions& sessions) : sessions_(sessions) {}
  bool hasScreenAccess() override { return sessions_.grant().screen; }
  bool hasInputAccess() override { return sessions_.grant().input; }

 private:
  const RemoteSessions& sessions_;
};

class WaylandDesktop::StartingPermissions final : public Permissions {
 public:
  explicit StartingPermissions(RemoteSessions& sessions) : sessions_(sessions) {}
  bool hasScreenAccess() override { return started().screen; }
  bool hasInputAccess() override { return started().input; }

 private:
  RemoteSessions::Grant started() {
    try {
      sessions_.session();
    } catch (const Error&) {
      return {};  // refused, or no portal: the action fails with the words that say what to allow
    }
    return sessions_.grant();
  }

  RemoteSessions& sessions_;
};

WaylandDesktop::WaylandDesktop(RemoteSessions::Factory startSession,
                               std::unique_ptr<DesktopKeymap> keymap, RemoteDisplay::Clock clock,
                               LaunchPlace launchPlace)
    : sessions_(std::move(startSession)),
      keymap_(std::move(keymap)),
      display_(sessions_, *keymap_, std::move(clock)),
      workspace_(std::make_unique<SystemdScopeWorkspace>(std::move(launchPlace))),
      permissions_(std::make_unique<SessionPermissions>(sessions_)),
      actionPermissions_(std::make_unique<StartingPermissions>(sessions_)) {}

WaylandDesktop::~WaylandDesktop() = default;

void WaylandDesktop::askDesktop() {
  sessions_.session();
}

}  // namespace tolvin
