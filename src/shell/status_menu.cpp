/*
 * Turns a snapshot of the application's state into an ordered list of plain items, with no toolkit
 * calls. statusMenu puts the whole menu together from small helpers that set a few fields and
 * leave the rest at their defaults, and windowMenuItems filters that result for a menu without the
 * tray's own items. Nothing is kept between calls, so a changed value shows only once the menu is
 * built again.
 */
#include "shell/status_menu.h"

namespace tolvin {
namespace {

StatusMenuItem item(std::string title, StatusAction action) {
  return {.title = std::move(title), .action = action};
}

// Shown for information only: it says something and does nothing.
StatusMenuItem note(std::string title) {
  // The action stays None, so the code that builds the widgets connects no handler.
  return {.title = std::move(title), .enabled = false};
}

StatusMenuItem separator() {
  return {.separator = true};
}

StatusMenuItem trayOnly(StatusMenuItem item) {
  item.trayOnly = true;
  return item;
}

}  // namespace

StatusMenu statusMenu(const StatusMenuState& state) {
  StatusMenu menu;
  auto& items = menu.items;
  items.push_back(trayOnly(item("Open Tolvin", StatusAction::ShowMain)));
  if (state.readyUpdate) {
    items.push_back(
        item("Restart to update to " + *state.readyUpdate, StatusAction::RestartToUpdate));
  }
  items.push_back(separator());
  items.push_back(note("Agents on this computer: " + state.agentState));
  if (!state.lastAction.empty()) items.push_back(note("Last: " + state.lastAction));
  if (state.hasToken) {
    StatusMenuItem toggle = item("Let agents use this computer", StatusAction::ToggleAgents);
    // The mark is the inverse of `paused`: checked means agents may act.
    toggle.check = state.paused ? CheckMark::Off : CheckMark::On;
    items.push_back(std::move(toggle));
  } else {
    items.push_back(item("Sign in to Tolvin to set up", StatusAction::ShowMain));
  }
  // One missing permission is enough for the warning; both titles lead to the same action.
  if (state.hasScreenAccess && state.hasInputAccess) {
    items.push_back(item("Permissions\u2026", StatusAction::Permissions));
  } else {
    // U+FE0E asks for the text form of the warning sign, not an emoji.
    items.push_back(item("\u26A0\uFE0E Agents can't use this computer yet: allow access\u2026",
                         StatusAction::Permissions));
  }
  items.push_back(item(state.codingFolders > 0
                           ? "Coding folders (" + std::to_string(state.codingFolders) + ")\u2026"
                           : std::string("Coding folders\u2026"),
                       StatusAction::CodingFolders));
  items.push_back(item("Activity\u2026", StatusAction::ShowActivity));
  items.push_back(item("Devices in Tolvin Settings\u2026", StatusAction::OpenDevices));
  items.push_back(separator());
  StatusMenuItem login = trayOnly(item("Open at Login", StatusAction::ToggleOpenAtLogin));
  login.check = state.openAtLogin ? CheckMark::On : CheckMark::Off;
  items.push_back(std::move(login));
  StatusMenuItem quit = trayOnly(item("Quit Tolvin", StatusAction::Quit));
  quit.key = "q";
  items.push_back(std::move(quit));
  menu.dimmed = state.paused || !state.hasToken;
  return menu;
}

std::vector<StatusMenuItem> windowMenuItems(const StatusMenu& menu) {
  std::vector<StatusMenuItem> items;
  for (const auto& item : menu.items) {
    if (item.trayOnly) continue;
    // Dropping tray-only items can strand separators. With no update ready, "Open Tolvin" goes and
    // the separator after it would come first, so it is skipped.
    if (item.separator && (items.empty() || items.back().separator)) continue;
    items.push_back(item);
  }
  // The loop never keeps two in a row, so one pop is enough: here it removes the separator above
  // the dropped "Open at Login" and "Quit Tolvin".
  if (!items.empty() && items.back().separator) items.pop_back();
  return items;
}

}  // namespace tolvin
