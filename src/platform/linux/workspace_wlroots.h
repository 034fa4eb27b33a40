#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/wlr_toplevels.h"
#include "platform/linux/workspace_systemd.h"
#include "platform/workspace.h"

namespace tolvin {

// The running applications of a wlroots compositor (sway, labwc, Wayfire): its windows as it
// lists them to task bars (WlrToplevels), grouped by app_id and named by the desktop entry
// that app_id names (else by the app_id); the one with the active window is in front.
// Launches go through the desktop entries in the context `place` gives, as
// SystemdScopeWorkspace's do, so an application gets the activation token that context asks
// the compositor for. Once the compositor is gone: no applications, none in front, and
// activating or launching throws an Error (domain "Wayland").
class WlrootsWorkspace final : public Workspace {
 public:
  // Connects to the compositor WAYLAND_DISPLAY names when first asked (WlrToplevels).
  explicit WlrootsWorkspace(LaunchPlace place = launchHere) : place_(std::move(place)) {}

  std::vector<RunningApp> runningApplications() override;
  std::optional<std::string> frontmostName() override;
  void activate(const RunningApp& app) override;
  std::optional<std::string> launch(const std::string& name) override;
  void bringLaunchedForward() override;

 private:
  // How long activate() waits to see the compositor bring the application forward.
  static constexpr std::chrono::milliseconds kActivationWait{200};

  struct Launched {
    LaunchedEntry entry;
    std::uint64_t after = 0;  // its windows are those announced after this serial
    bool forward = false;     // brought forward already
  };
  // Activates these windows and waits (a little) for the compositor to make one active.
  void bringForward(const std::vector<std::uint64_t>& serials);

  LaunchPlace place_;
  WlrToplevels toplevels_;
  std::optional<Launched> launched_;
};

}  // namespace tolvin
