/*
 * Checks the pure step from a StatusMenuState to menu items, with no GTK or tray involved. The
 * lines helper flattens a menu into one string per item, and tables of cases compare the whole
 * list, so a missing, extra or misplaced item fails as surely as a wrong title. The first test
 * covers the tray's full menu and its dimmed flag; the second passes the same menu through
 * windowMenuItems and checks what is left. A change to a title, an action or the order in
 * statusMenu has to be matched in both tables.
 */
#include "shell/status_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin {
namespace {

// Spelled out in bytes, so that three dots or a bare warning sign do not pass.
const std::string kEllipsis = "\xE2\x80\xA6";              // U+2026
// U+FE0E asks for the text form of the sign rather than the colour emoji. The trailing space
// belongs to the constant, so titles follow it directly.
const std::string kWarning = "\xE2\x9A\xA0\xEF\xB8\x8E ";  // U+26A0 U+FE0E, a space

// The names are this test's own notation, used only to make the expected lines readable.
std::string actionName(StatusAction action) {
  switch (action) {
    case StatusAction::None:
      return "";
    case StatusAction::ShowMain:
      return "showMain";
    case StatusAction::RestartToUpdate:
      return "restartToUpdate";
    case StatusAction::ToggleAgents:
      return "toggleAgents";
    case StatusAction::Permissions:
      return "permissions";
    case StatusAction::CodingFolders:
      return "codingFolders";
    case StatusAction::ShowActivity:
      return "showActivity";
    case StatusAction::OpenDevices:
      return "openDevices";
    case StatusAction::ToggleOpenAtLogin:
      return "toggleOpenAtLogin";
    case StatusAction::Quit:
      return "quit";
  }
  // The switch has no default, so a compiler can warn about an enumerator without a name. A value
  // that still gets here reads "?" and matches none of the expected lines.
  return "?";
}

// One line per item: "---" for a separator, else "[x] " or "[ ] " for a check mark, the title,
// " (disabled)", " -> action" and " ^key" where they apply.
std::vector<std::string> lines(const StatusMenu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items) {
    if (item.separator) {
      out.push_back("---");
      continue;
    }
    std::string line;
    if (item.check == CheckMark::On) line += "[x] ";
    if (item.check == CheckMark::Off) line += "[ ] ";
    line += item.title;
    if (!item.enabled) line += " (disabled)";
    // Items without an action get no arrow, which is how the state and last action lines show that
    // they only inform.
    if (item.action != StatusAction::None) line += " -> " + actionName(item.action);
    // Here the key stands without a modifier, as the item holds it: Quit ends in "^q".
    if (!item.key.empty()) line += " ^" + item.key;
    out.push_back(line);
  }
  return out;
}

TEST(StatusMenu, EachCombinationGivesItsItemsInOrderAndTheDimmedLook) {
  // The strings shared by several cases are built once. Each includes its action, so a right title
  // wired to a wrong action fails too.
  const std::string permissions = "Permissions" + kEllipsis + " -> permissions";
  // This takes the place of the plain Permissions line, in the same position and with the same
  // action, when either access is missing. The two never appear together.
  const std::string warning =
      kWarning + "Agents can't use this computer yet: allow access" + kEllipsis + " -> permissions";
  const std::string folders = "Coding folders" + kEllipsis + " -> codingFolders";
  const std::string activity = "Activity" + kEllipsis + " -> showActivity";
  const std::string devices = "Devices in Tolvin Settings" + kEllipsis + " -> openDevices";
  const std::string quit = "Quit Tolvin -> quit ^q";
  const std::string login = "[ ] Open at Login -> toggleOpenAtLogin";
  const std::string open = "Open Tolvin -> showMain";
  const std::string toggleOn = "[x] Let agents use this computer -> toggleAgents";
  const std::string toggleOff = "[ ] Let agents use this computer -> toggleAgents";

  // The base for the cases below. Fields not set here keep their defaults, which the "paired, on"
  // case shows to mean no update, no last action, no folder count and an unticked Open at Login.
  StatusMenuState on;  // paired, on, every permission, nothing done yet
  on.agentState = "On";
  on.hasToken = true;
  on.hasScreenAccess = on.hasInputAccess = true;

  struct Case {
    const char* name;
    StatusMenuState state;
    std::vector<std::string> expected;
    bool dimmed;
  };
  // Works on a copy of the base, so a case states only what differs and can't affect the next one.
  // The parameter is auto because every lambda has a type of its own.
  auto with = [&](auto change) {
    StatusMenuState s = on;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"never paired",
       with([](auto& s) {
         // Without a token the agents toggle gives way to the sign-in line, which opens the main
         // window. Both access flags are cleared as well, so the warning shows.
         s.hasToken = false;
         s.agentState = "Not signed in";
         s.hasScreenAccess = s.hasInputAccess = false;
       }),
       {open, "---", "Agents on this computer: Not signed in (disabled)",
        "Sign in to Tolvin to set up -> showMain", warning, folders, activity, devices, "---",
        login, quit},
       true},
      {"paired, on",
       on,
       {open, "---", "Agents on this computer: On (disabled)", toggleOn, permissions, folders,
        activity, devices, "---", login, quit},
       false},
      {"paired, paused",
       with([](auto& s) {
         s.paused = true;
         s.agentState = "Paused";
       }),
       {open, "---", "Agents on this computer: Paused (disabled)", toggleOff, permissions, folders,
        activity, devices, "---", login, quit},
       true},
      {"paused and never paired",
       with([](auto& s) {
         // agentState stays "On" here on purpose of the comparison: the state line repeats that
         // text whatever paused and hasToken say. The missing token still removes the toggle, and
         // the menu is dimmed.
         s.paused = true;
         s.hasToken = false;
       }),
       {open, "---", "Agents on this computer: On (disabled)",
        "Sign in to Tolvin to set up -> showMain", permissions, folders, activity, devices, "---",
        login, quit},
       true},
      {"a last action",
       with([](auto& s) { s.lastAction = "left_click \xC2\xB7 14:03"; }),
       {open, "---", "Agents on this computer: On (disabled)",
        "Last: left_click \xC2\xB7 14:03 (disabled)", toggleOn, permissions, folders, activity,
        devices, "---", login, quit},
       false},
      {"a ready update",
       with([](auto& s) { s.readyUpdate = "2.3.0"; }),
       {open, "Restart to update to 2.3.0 -> restartToUpdate", "---",
        "Agents on this computer: On (disabled)", toggleOn, permissions, folders, activity, devices,
        "---", login, quit},
       false},
      {"one coding folder",
       with([](auto& s) { s.codingFolders = 1; }),
       {open, "---", "Agents on this computer: On (disabled)", toggleOn, permissions,
        "Coding folders (1)" + kEllipsis + " -> codingFolders", activity, devices, "---", login,
        quit},
       false},
      {"three coding folders",
       with([](auto& s) { s.codingFolders = 3; }),
       {open, "---", "Agents on this computer: On (disabled)", toggleOn, permissions,
        "Coding folders (3)" + kEllipsis + " -> codingFolders", activity, devices, "---", login,
        quit},
       false},
      {"1234 coding folders, no grouping",
       with([](auto& s) { s.codingFolders = 1234; }),
       {open, "---", "Agents on this computer: On (disabled)", toggleOn, permissions,
        "Coding folders (1234)" + kEllipsis + " -> codingFolders", activity, devices, "---", login,
        quit},
       false},
      {"no screen access",
       with([](auto& s) { s.hasScreenAccess = false; }),
       {open, "---", "Agents on this computer: On (disabled)", toggleOn, warning, folders, activity,
        devices, "---", login, quit},
       false},
      {"no input access",
       with([](auto& s) { s.hasInputAccess = false; }),
       {open, "---", "Agents on this computer: On (disabled)", toggleOn, warning, folders, activity,
        devices, "---", login, quit},
       false},
      {"everything at once",
       with([](auto& s) {
         // All the optional parts together fix their relative order: the update stands above the
         // first separator, and the last action between the state line and the toggle. The missing
         // access changes the Permissions line but does not dim the menu.
         s.readyUpdate = "10.0";
         s.lastAction = "screenshot \xC2\xB7 09:00";
         s.agentState = "Working";
         s.hasInputAccess = false;
         s.codingFolders = 2;
       }),
       {open, "Restart to update to 10.0 -> restartToUpdate", "---",
        "Agents on this computer: Working (disabled)", "Last: screenshot \xC2\xB7 09:00 (disabled)",
        toggleOn, warning, "Coding folders (2)" + kEllipsis + " -> codingFolders", activity,
        devices, "---", login, quit},
       false},
      {"opens at login",
       with([](auto& s) { s.openAtLogin = true; }),
       {open, "---", "Agents on this computer: On (disabled)", toggleOn, permissions, folders,
        activity, devices, "---", "[x] Open at Login -> toggleOpenAtLogin", quit},
       false},
  };
  for (const auto& c : cases) {
    const StatusMenu menu = statusMenu(c.state);
    EXPECT_EQ(lines(menu), c.expected) << c.name;
    // Across the table the look is dimmed when the state is paused or has no token, and not for
    // missing access alone.
    EXPECT_EQ(menu.dimmed, c.dimmed) << c.name;
  }
}

// Where there is no tray, the window's "Agents" menu shows the same items, less those only the
// tray needs (the window is open, and its Tolvin menu has Open at Login and Quit).
TEST(StatusMenu, TheWindowsMenuHasTheSameItemsLessTheTraysOwn) {
  const std::string permissions = "Permissions" + kEllipsis + " -> permissions";
  const std::string folders = "Coding folders" + kEllipsis + " -> codingFolders";
  const std::string activity = "Activity" + kEllipsis + " -> showActivity";
  const std::string devices = "Devices in Tolvin Settings" + kEllipsis + " -> openDevices";
  StatusMenuState on;
  on.agentState = "On";
  on.hasToken = true;
  on.hasScreenAccess = on.hasInputAccess = true;
  // Ticked so that the tray's menu would hold "[x] Open at Login". The expected lists below leave
  // it out, along with Open Tolvin and Quit.
  on.openAtLogin = true;
  StatusMenuState everything = on;
  // The update line brings a separator after it. Without an update the window's list starts
  // straight at the state line, so no separator is left at the top.
  everything.readyUpdate = "2.3.0";
  everything.lastAction = "screenshot \xC2\xB7 09:00";
  StatusMenuState unpaired;
  // Only the text is set. The defaults supply no token and no access, which gives the sign-in line
  // and the warning.
  unpaired.agentState = "Not signed in";
  struct Case {
    const char* name;
    StatusMenuState state;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"paired, on",
       on,
       {"Agents on this computer: On (disabled)",
        "[x] Let agents use this computer -> toggleAgents", permissions, folders, activity,
        devices}},
      {"an update and a last action",
       everything,
       {"Restart to update to 2.3.0 -> restartToUpdate", "---",
        "Agents on this computer: On (disabled)", "Last: screenshot \xC2\xB7 09:00 (disabled)",
        "[x] Let agents use this computer -> toggleAgents", permissions, folders, activity,
        devices}},
      {"never paired",
       unpaired,
       {"Agents on this computer: Not signed in (disabled)",
        "Sign in to Tolvin to set up -> showMain",
        kWarning + "Agents can't use this computer yet: allow access" + kEllipsis +
            " -> permissions",
        folders, activity, devices}},
  };
  for (const auto& c : cases) {
    // lines takes a whole StatusMenu, so the window's items are wrapped in one. Its dimmed flag
    // keeps the default, since lines doesn't read it.
    EXPECT_EQ(lines({.items = windowMenuItems(statusMenu(c.state))}), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tolvin
