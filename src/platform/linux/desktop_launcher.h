#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/desktop_entry_choice.h"
#include "platform/startup_notification.h"

typedef struct _GDesktopAppInfo GDesktopAppInfo;
typedef struct _GAppLaunchContext GAppLaunchContext;

namespace tolvin {

// How a launch is told to the desktop (startup notification); both may be empty.
struct LaunchHooks {
  // Called once the entry is chosen, before it starts, with what announces it (all but the
  // id) and whether the entry takes part in startup notification (StartupNotify): the id the
  // new application is given, or empty for none.
  std::function<std::string(const StartupLaunch& launch, bool announced)> begin;
  // The launch failed after `begin` gave it an id.
  std::function<void(const std::string& id)> failed;
  // The context to launch in, when not a plain one: a display's, which gives the application
  // what lets it take the focus there (a Wayland compositor's activation token). Used on its
  // display's thread only.
  GAppLaunchContext* context = nullptr;
};

// Starts the installed desktop entry a person would call `name` (chooseDesktopEntry), looked up
// afresh in the XDG data folders in their order: the id of the process started (0 when GLib
// does not tell), or none when there is no such entry. Throws the GLib error when it cannot be
// started.
std::optional<int> launchDesktopEntry(const std::string& name, const LaunchHooks& hooks = {});

// What this computer calls the application a launch starts: its entry's Name, else its id.
std::string launchedName(const StartupLaunch& launch);

// Starts the installed desktop entry "<id>.desktop": as launchDesktopEntry, by id.
std::optional<int> launchDesktopEntryById(const std::string& id, const LaunchHooks& hooks = {});

struct InstalledEntry {
  DesktopEntry entry;
  // Started over D-Bus (org.freedesktop.Application): a running one is only asked to
  // activate, never started twice.
  bool dbusActivatable = false;
};
// The installed desktop entry "<id>.desktop", if there is one GLib can load.
std::optional<InstalledEntry> installedEntry(const std::string& id);
// The installed desktop entry a window's application id names (appIdNamesEntry):
// "<appId>.desktop", else the first GLib lists whose id or StartupWMClass it is, without case.
std::optional<InstalledEntry> installedEntryForAppId(const std::string& appId);

// What choosing an entry by name reads of a desktop entry GLib loaded, given its id.
DesktopEntry desktopEntryOf(GDesktopAppInfo* info, std::string id);

}  // namespace tolvin
