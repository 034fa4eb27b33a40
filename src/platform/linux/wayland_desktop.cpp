#include "platform/linux/wayland_desktop.h"

#include "core/error.h"
#include "platform/display_errors.h"

namespace tolvin {

class WaylandDesktop::SessionPermissions final : public Permissions {
 public:
  SessionPermissions(const RemoteSessions& sessions, std::function<bool()> grantsWithoutAsking)
      : sessions_(sessions), grantsWithoutAsking_(std::move(grantsWithoutAsking)) {}
  bool hasScreenAccess() override { return grant().screen; }
  bool hasInputAccess() override { return grant().input; }

 private:
  RemoteSessions::Grant grant() {
    if (grantsWithoutAsking_ && !sessions_.existing()) {
      const bool can = grantsWithoutAsking_();
      return {.screen = can, .input = can};
    }
    return sessions_.grant();
  }

  const RemoteSessions& sessions_;
  const std::function<bool()> grantsWithoutAsking_;
};

class WaylandDesktop::StartingPermissions final : public Permissions {
 public:
  StartingPermissions(RemoteSessions& sessions, RemoteDisplay& display)
      : sessions_(sessions), display_(display) {}
  bool hasScreenAccess() override { return started().screen; }
  bool hasInputAccess() override { return started().input; }

 private:
  RemoteSessions::Grant started() {
    // Asked before each action: a new action may go to a new session.
    display_.beginAction();
    try {
      sessions_.session();
    } catch (const Error& e) {
      // A compositor that is gone fails the action saying so: no permission brings it back.
      if (isNoDisplay(e)) throw;
      return {};  // refused, or no portal: the action fails with the words that say what to allow
    }
    return sessions_.grant();
  }

  RemoteSessions& sessions_;
  RemoteDisplay& display_;
};

WaylandDesktop::WaylandDesktop(RemoteSessions::Factory startSession,
                               std::unique_ptr<DesktopKeymap> keymap, RemoteDisplay::Clock clock,
                               LaunchPlace launchPlace, std::unique_ptr<Workspace> workspace,
                               std::function<bool()> grantsWithoutAsking)
    : sessions_(std::move(startSession)),
      keymap_(std::move(keymap)),
      display_(sessions_, *keymap_, std::move(clock)),
      workspace_(workspace ? std::move(workspace)
                           : std::make_unique<SystemdScopeWorkspace>(std::move(launchPlace))),
      permissions_(std::make_unique<SessionPermissions>(sessions_, std::move(grantsWithoutAsking))),
      actionPermissions_(std::make_unique<StartingPermissions>(sessions_, display_)) {}

WaylandDesktop::~WaylandDesktop() = default;

void WaylandDesktop::askDesktop() {
  // The person asks from the permissions window: a session they allowed only part of is
  // replaced, so the desktop asks again.
  sessions_.sessionGrantingAll();
}

}  // namespace tolvin
