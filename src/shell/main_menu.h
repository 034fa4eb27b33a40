#pragma once

#include <string>
#include <vector>

namespace tolvin {

// Every command the main menu gives, by the menu it sits in.
enum class MenuCommand {
  kAbout,
  kCheckForUpdates,
  kSettings,
  kOpenAtLogin,
  kHide,
  kHideOthers,
  kShowAll,
  kQuit,
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kReload,
  kActualSize,
  kZoomIn,
  kZoomOut,
  kFullScreen,
  kBack,
  kForward,
  kHome,
  kMinimize,
  kZoom,
  kClose,
  kShowMain,
  kActivity,
  kHelp,
};

// Modifier keys of a shortcut; Ctrl is the main one, as the desktop's own programs use it.
struct MenuModifier {
  static constexpr unsigned kCtrl = 1u << 0;
  static constexpr unsigned kShift = 1u << 1;
  static constexpr unsigned kAlt = 1u << 2;
  static constexpr unsigned kSuper = 1u << 3;
};

// A key: a key name as the X keysym names it ("comma", "plus", "F5", "KP_Add", "Left").
struct MenuKey {
  std::string name;
  unsigned modifiers = MenuModifier::kCtrl;
  bool operator==(const MenuKey&) const = default;
};

struct MenuItem {
  bool separator = false;
  std::string title;
  MenuCommand command{};
  // The key shown beside the title, if any, then further keys that do the same, as the
  // desktop's other programs have them (F5 for reload).
  std::vector<MenuKey> keys;
  bool check = false;  // a check item, showing whether the setting is on
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

// The six menus of the main window's menu bar, left to right, items top to bottom.
std::vector<Menu> mainMenuLayout();

}  // namespace tolvin
