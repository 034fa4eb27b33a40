#include "platform/linux/workspace_wlroots.h"

#include <algorithm>

#include "core/error.h"
#include "platform/desktop_entry_choice.h"
#include "platform/linux/desktop_launcher.h"

namespace tolvin {
namespace {

// What a person calls the application of this app_id: its desktop entry's Name, else the id.
std::string nameOf(const std::string& appId) {
  const auto installed = installedEntryForAppId(appId);
  return installed && !installed->entry.name.empty() ? installed->entry.name : appId;
}

}  // namespace

std::vector<RunningApp> WlrootsWorkspace::runningApplications() {
  std::vector<RunningApp> apps;
  for (const Toplevel& window : toplevels_.list()) {
    // A window without an app_id belongs to no application a person could name.
    if (window.appId.empty()) continue;
    const bool seen = std::any_of(apps.begin(), apps.end(),
                                  [&](const RunningApp& app) { return app.id == window.appId; });
    if (!seen) apps.push_back({nameOf(window.appId), true, window.appId});
  }
  return apps;
}

std::optional<std::string> WlrootsWorkspace::frontmostName() {
  for (const Toplevel& window : toplevels_.list()) {
    if (window.activated && !window.appId.empty()) return nameOf(window.appId);
  }
  return std::nullopt;
}

void WlrootsWorkspace::activate(const RunningApp& app) {
  std::vector<std::uint64_t> own;
  for (const Toplevel& window : toplevels_.list()) {
    if (window.appId == app.id) own.push_back(window.serial);
  }
  bringForward(own);
}

std::optional<std::string> WlrootsWorkspace::launch(const std::string& name) {
  // Counted before it starts: its first window may come before the launch returns.
  const std::uint64_t after = toplevels_.lastSerial();
  // An application started now would find no compositor to show its windows on.
  toplevels_.ensureConnected();
  const auto started = launchInPlace(place_, name);
  if (!started) return std::nullopt;
  launched_ = Launched{*started, after};
  return started->name;
}

void WlrootsWorkspace::bringLaunchedForward() {
  if (!launched_ || launched_->forward) return;
  std::vector<std::uint64_t> own;
  for (const Toplevel& window : toplevels_.list()) {
    if (window.serial > launched_->after &&
        appIdNamesEntry(window.appId, launched_->entry.id, launched_->entry.wmClass)) {
      own.push_back(window.serial);
    }
  }
  if (own.empty()) return;  // not there yet
  launched_->forward = true;
  bringForward(own);
}

void WlrootsWorkspace::bringForward(const std::vector<std::uint64_t>& serials) {
  toplevels_.activate(serials);
  if (serials.empty()) return;
  // Told when the compositor has acted, so the caller's first look usually finds the
  // application in front instead of waiting a whole interval for the next one.
  toplevels_.waitFor(
      [&](const std::vector<Toplevel>& windows) {
        return std::any_of(windows.begin(), windows.end(), [&](const Toplevel& w) {
          return w.activated &&
                 std::find(serials.begin(), serials.end(), w.serial) != serials.end();
        });
      },
      kActivationWait);
}

}  // namespace tolvin
