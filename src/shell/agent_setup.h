#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/banner.h"
#include "core/keychain.h"
#include "platform/desktop_session.h"
#include "platform/linux/session_bus.h"
#include "platform/linux/workspace_systemd.h"

namespace tolvin {

class DeviceAgent;
class Permissions;

// The process's agent on the real platform: settings, keyring, HTTP and the desktop (X11, or
// Wayland's remote-control session), chosen once, at the first use. The platform objects live
// for the rest of the process. The banner is the agent's: none by default. On Wayland, apps
// launch where `launchPlace` says: the desktop application's is GTK's thread, whose display
// hands out activation tokens; without GTK, on the agent's thread without one. The device
// token is kept in `keychain`.
std::shared_ptr<DeviceAgent> makeAgent(std::unique_ptr<Banner> banner = std::make_unique<Banner>(),
                                       LaunchPlace launchPlace = launchHere,
                                       const Keychain& keychain = Keychain::shared());

// The agent `tolvin pair` stores into, once the session bus its keyring is reached through has
// answered within `busLimit`: none, with why in `refusal`, when it has not, so a bus that is
// missing or silent is said at once rather than waited on at each call to the keyring.
// With `tokenFile` the token goes to its private file, whatever the bus; none, with why, when
// the agent reads its token elsewhere (systemd's credential, the "tokenStore" setting).
std::shared_ptr<DeviceAgent> makePairingAgent(
    std::string& refusal, bool tokenFile = false,
    std::chrono::milliseconds busLimit = kSessionBusLimit);

// Records what the agent and its coding tasks do in the activity history, trimmed hourly: for
// the modes that run the agent, not for a one-off command such as pairing.
void recordActivity(DeviceAgent& agent);

// The kind of desktop session the process works in, from its environment at the first use.
DesktopSession desktopSession();

// What the desktop lets the agents do: the same checks the agent makes before each action.
Permissions& desktopPermissions();

// Where the desktop grants access itself (Wayland): asks it on a thread of its own, so its
// dialog can wait for the person, and calls `done` there with why not, or with nothing once
// granted. On X11 there is nobody to ask: `done` runs at once with nothing.
void askDesktop(std::function<void(std::optional<std::string> failure)> done);

// The process is about to end (a signal, Quit, a relaunch): lets go of every button and key the
// agent holds on the desktop, so none stays pressed after it (an X server keeps them pressed
// after the process is gone). Bounded; from any thread.
void releaseDesktopInput();

}  // namespace tolvin
