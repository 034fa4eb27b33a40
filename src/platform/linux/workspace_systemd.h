#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/linux/desktop_launcher.h"
#include "platform/workspace.h"

namespace tolvin {

// Runs `launch` with the launch context it is to use, on the thread that context belongs to,
// and gives back what it returned or threw.
using LaunchPlace = std::function<std::optional<int>(
    const std::function<std::optional<int>(GAppLaunchContext* context)>& launch)>;

// Launches on the calling thread in a plain context: no activation token.
std::optional<int> launchHere(
    const std::function<std::optional<int>(GAppLaunchContext* context)>& launch);

// What launchInPlace started: its desktop entry's id ("org.example.Notes.desktop") and
// StartupWMClass (empty without), which tell its windows, and what this computer calls it.
struct LaunchedEntry {
  std::string id;
  std::string wmClass;
  std::string name;
};
// Starts the installed application a person would call `name` (launchDesktopEntry) in the
// context `place` gives; none when none is installed.
std::optional<LaunchedEntry> launchInPlace(const LaunchPlace& place, const std::string& name);

// The running applications of a Wayland desktop that starts each in a systemd unit of its own
// (GNOME, KDE Plasma): read from the user's service manager on the session bus, each named by
// its desktop entry. Without a service manager there, none. Launches and activations go through
// the desktop entries, in the context `place` gives: on GTK's thread the display's, whose
// activation token is what a Wayland application may take the focus with.
class SystemdScopeWorkspace final : public Workspace {
 public:
  explicit SystemdScopeWorkspace(LaunchPlace place = launchHere) : place_(std::move(place)) {}

  std::vector<RunningApp> runningApplications() override;
  // None: Wayland tells no client which window is active.
  std::optional<std::string> frontmostName() override { return std::nullopt; }
  // Asks a running application that has a single instance (a D-Bus activatable entry) to come
  // forward; another would only start a second copy, so it is left as it is.
  void activate(const RunningApp& app) override;
  std::optional<std::string> launch(const std::string& name) override;
  // Nothing: the launch's activation token is what lets the new window come forward.
  void bringLaunchedForward() override {}

 private:
  LaunchPlace place_;
};

}  // namespace tolvin
