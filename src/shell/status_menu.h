#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

// What a status menu item does when chosen.
enum class StatusAction {
  None,
  ShowMain,
  RestartToUpdate,
  ToggleAgents,
  Permissions,
  CodingFolders,
  ShowActivity,
  OpenDevices,
  ToggleOpenAtLogin,
  Quit,
};

// A check mark: none for a plain item, on or off for a toggle.
enum class CheckMark { None, On, Off };

// One item of the status menu: a separator, or a titled item. `key` is the accelerator's key,
// pressed with Ctrl ("q" for Quit), empty for none.
struct StatusMenuItem {
  bool separator = false;
  std::string title;
  StatusAction action = StatusAction::None;
  bool enabled = true;
  CheckMark check = CheckMark::None;
  std::string key;
  // Only in the tray's menu: the window's own menus have the item already, or it would open
  // what is open.
  bool trayOnly = false;

  bool operator==(const StatusMenuItem&) const = default;
};

// The values the menu shows, read at the moment of each rebuild.
struct StatusMenuState {
  std::optional<std::string> readyUpdate;  // the staged update's version
  std::string agentState;
  std::string lastAction;
  bool hasToken = false;
  bool paused = false;
  bool hasScreenAccess = false;
  bool hasInputAccess = false;
  std::size_t codingFolders = 0;
  bool openAtLogin = false;  // the login entry is there
};

// The whole menu for `state`, top to bottom, and whether the status item looks dimmed (the
// agents are paused or this computer is not paired).
struct StatusMenu {
  std::vector<StatusMenuItem> items;
  bool dimmed = false;
};

StatusMenu statusMenu(const StatusMenuState& state);

// The items of `menu` that the window's "Agents" menu shows where there is no tray: those not
// only the tray's, without separators left at either end or twice in a row.
std::vector<StatusMenuItem> windowMenuItems(const StatusMenu& menu);

}  // namespace tolvin
