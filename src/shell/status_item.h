#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/main_queue.h"
#include "shell/status_menu.h"

namespace tolvin {

// The folder holding the status item's icons (icon.png, icon-dim.png): the running bundle's
// Contents/Resources, else the "resources" folder beside the executable (a build folder).
std::filesystem::path statusIconFolder();

// The application's tray icon: a StatusNotifierItem (libayatana-appindicator3) with a GtkMenu
// rendered from a status menu's items. Where neither icon loads from `iconFolder`, the item
// shows the title "T" instead. Create, use and destroy it on the main thread of `queue`.
class StatusItem {
 public:
  StatusItem(const MainQueue& queue, const std::filesystem::path& iconFolder);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // Replaces the whole menu with one built from `items`.
  void setMenu(const std::vector<StatusMenuItem>& items);
  // The dimmed icon (icon-dim.png) or the normal one (icon.png).
  void setDimmed(bool dimmed);

  // A menu item was chosen. Runs on the main queue after the click has been handled, so it may
  // replace the menu.
  void setOnAction(std::function<void(StatusAction)> callback);
  // The tray activated the item (a click on the icon, the StatusNotifierItem Activate or
  // SecondaryActivate call). Runs on the main queue.
  void setOnActivate(std::function<void()> callback);

  // Whether the icons loaded (else the item shows "T").
  bool hasIcon() const { return hasIcon_; }

 private:
  struct Callbacks;
  class Accelerators;
  class Indicator;
  class ActivationWatch;
  MainQueue queue_;
  std::shared_ptr<Callbacks> callbacks_;
  bool hasIcon_ = false;
  std::unique_ptr<Accelerators> accelerators_;  // outlives the menus that use it
  std::unique_ptr<Indicator> indicator_;
  std::unique_ptr<ActivationWatch> activation_;
};

}  // namespace tolvin
