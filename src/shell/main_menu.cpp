#include "shell/main_menu.h"

namespace tolvin {
namespace {

MenuItem item(std::string title, MenuCommand command, std::vector<MenuKey> keys = {}) {
  return {.title = std::move(title), .command = command, .keys = std::move(keys)};
}

MenuItem check(std::string title, MenuCommand command) {
  return {.title = std::move(title), .command = command, .check = true};
}

MenuItem separator() {
  return {.separator = true};
}

}  // namespace

std::vector<Menu> mainMenuLayout() {
  using enum MenuCommand;
  constexpr unsigned kCtrl = MenuModifier::kCtrl, kShift = MenuModifier::kShift,
                     kAlt = MenuModifier::kAlt, kSuper = MenuModifier::kSuper;
  return {
      {"Tolvin",
       {item("About Tolvin", kAbout), item("Check for Updates\u2026", kCheckForUpdates),
        separator(), item("Settings\u2026", kSettings, {{"comma"}}),
        check("Open at Login", kOpenAtLogin), separator(), item("Hide Tolvin", kHide, {{"h"}}),
        item("Hide Others", kHideOthers, {{"h", kCtrl | kAlt}}), item("Show All", kShowAll),
        separator(), item("Quit Tolvin", kQuit, {{"q"}})}},
      {"Edit",
       {item("Undo", kUndo, {{"z"}}), item("Redo", kRedo, {{"z", kCtrl | kShift}}), separator(),
        item("Cut", kCut, {{"x"}}), item("Copy", kCopy, {{"c"}}), item("Paste", kPaste, {{"v"}}),
        item("Select All", kSelectAll, {{"a"}})}},
      {"View",
       {item("Reload", kReload, {{"r"}, {"F5", 0}}), separator(),
        item("Actual Size", kActualSize, {{"0"}, {"KP_0"}}),
        item("Zoom In", kZoomIn, {{"plus"}, {"equal"}, {"KP_Add"}}),
        item("Zoom Out", kZoomOut, {{"minus"}, {"KP_Subtract"}}), separator(),
        // The other platform's Control key, beside the main modifier, is Super here.
        item("Enter Full Screen", kFullScreen, {{"f", kCtrl | kSuper}, {"F11", 0}})}},
      {"History",
       {item("Back", kBack, {{"bracketleft"}, {"Left", kAlt}}),
        item("Forward", kForward, {{"bracketright"}, {"Right", kAlt}}),
        item("Home", kHome, {{"h", kCtrl | kShift}})}},
      {"Window",
       {item("Minimize", kMinimize, {{"m"}}), item("Zoom", kZoom), item("Close", kClose, {{"w"}}),
        separator(), item("Tolvin", kShowMain, {{"1"}}),
        item("Activity", kActivity, {{"a", kCtrl | kShift}})}},
      {"Help", {item("Tolvin Help", kHelp, {{"question"}})}},
  };
}

}  // namespace tolvin
