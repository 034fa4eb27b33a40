/*
 * Checks the fixed texts and the small decisions behind the permission rows by calling free
 * functions with plain values, so no window or display is needed. Each kind goes through
 * permissionRowText for its title and explanation, an optional grant through rowLook for its
 * status, and settingsCommand picks the program to start from a lookup the test supplies. The
 * tests share no state and can run in any order. The desktop session is an optional argument; the
 * Wayland one changes the screen and input titles and the footnote, while the explanations stay
 * the same.
 */
#include "onboarding/permission_rows.h"

#include <gtest/gtest.h>

#include <map>

namespace tolvin {
namespace {

TEST(PermissionRows, TitlesAndExplanationsInDisplayOrder) {
  const std::vector<PermissionRowText> expected = {
      {"Screen Recording", "So agents can see the screen."},
      {"Accessibility",
       "So agents can use the mouse and keyboard (e.g. in LibreOffice or Firefox)."},
      {"Notifications", "So you know when work is done or needs your OK."},
  };
  // An assert, not an expect, because the loop indexes kPermissionKinds with positions from
  // expected and must not run past the end of a shorter list.
  ASSERT_EQ(kPermissionKinds.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto text = permissionRowText(kPermissionKinds[i]);
    EXPECT_EQ(text.title, expected[i].title);
    EXPECT_EQ(text.explanation, expected[i].explanation);
  }
}

TEST(PermissionRows, EveryTextSpeaksOfThisComputerNeverOfAMac) {
  std::vector<std::string> texts = {
      kPermissionsTitle,    kPermissionsHeading, kPermissionsExplanation,
      kPermissionsFootnote, kAllowButton,        kDoneButton};
  for (const auto kind : kPermissionKinds) {
    // Gathered per kind from kPermissionKinds, so a kind added there is checked here too without
    // touching this test.
    texts.push_back(permissionRowText(kind).title);
    texts.push_back(permissionRowText(kind).explanation);
    texts.push_back(missingExplanation(kind));
  }
  for (const auto& text : texts) {
    EXPECT_EQ(text.find("Mac"), std::string::npos) << text;
    EXPECT_EQ(text.find("System Settings"), std::string::npos) << text;
  }
  // STREQ compares the characters; EXPECT_EQ on two char pointers would compare addresses.
  EXPECT_STREQ(kPermissionsTitle, "Set up Tolvin on this computer");
  EXPECT_STREQ(kPermissionsHeading, "Allow Tolvin to work on this computer");
  EXPECT_STREQ(kPermissionsFootnote,
               "Tolvin works in an X11 desktop session. Notifications need a notification "
               "service, which most desktops run.");
}

TEST(PermissionRows, OnWaylandTheRowsAndFootnoteSpeakOfTheDesktopsQuestion) {
  const auto screen = permissionRowText(PermissionKind::screenRecording, DesktopSession::wayland);
  const auto input = permissionRowText(PermissionKind::accessibility, DesktopSession::wayland);
  EXPECT_EQ(screen.title, "Screen sharing");
  EXPECT_EQ(input.title, "Remote control");
  // Compared with the call that names no session, so the wording itself is spelled out only in the
  // first test.
  EXPECT_EQ(screen.explanation, permissionRowText(PermissionKind::screenRecording).explanation);
  EXPECT_EQ(input.explanation, permissionRowText(PermissionKind::accessibility).explanation);
  EXPECT_EQ(permissionRowText(PermissionKind::notifications, DesktopSession::wayland).title,
            "Notifications");
  EXPECT_STREQ(permissionsFootnote(DesktopSession::wayland),
               "On Wayland your desktop asks whether Tolvin may share the screen and control the "
               "keyboard and pointer.");
  EXPECT_STREQ(permissionsFootnote(DesktopSession::x11), kPermissionsFootnote);
}

TEST(RowLook, OnlyAKnownYesReadsAllowed) {
  const struct {
    std::optional<bool> granted;
    RowLook look;
  } cases[] = {
      {true, {"✓ Allowed", StatusTone::allowed, false}},
      {false, {"Not allowed", StatusTone::secondary, true}},
      {std::nullopt, {"Not allowed", StatusTone::secondary, true}},
  };
  // Unknown must look exactly like a refusal: nullopt gives "Not allowed" with the button shown,
  // so the row never claims a grant that nobody has confirmed.
  for (const auto& c : cases) EXPECT_EQ(rowLook(c.granted), c.look);
}

TEST(SettingsCommand, TheFirstNotificationSettingsProgramOnThePathAndNothingForX11Grants) {
  using Command = std::optional<std::vector<std::string>>;
  // The first two cases fix the order of preference. With both gnome-control-center and
  // systemsettings installed the first wins, and systemsettings in turn wins over
  // xfce4-notifyd-config. The argument after the path belongs to the chosen program, and the Xfce
  // one takes none.
  const struct {
    std::map<std::string, std::string> installed;
    PermissionKind kind;
    Command command;
  } cases[] = {
      {{{"gnome-control-center", "/usr/bin/gnome-control-center"},
        {"systemsettings", "/usr/bin/systemsettings"}},
       PermissionKind::notifications,
       std::vector<std::string>{"/usr/bin/gnome-control-center", "notifications"}},
      {{{"systemsettings", "/opt/kde/bin/systemsettings"},
        {"xfce4-notifyd-config", "/usr/bin/xfce4-notifyd-config"}},
       PermissionKind::notifications,
       std::vector<std::string>{"/opt/kde/bin/systemsettings", "kcm_notifications"}},
      {{{"xfce4-notifyd-config", "/usr/bin/xfce4-notifyd-config"}},
       PermissionKind::notifications,
       std::vector<std::string>{"/usr/bin/xfce4-notifyd-config"}},
      {{}, PermissionKind::notifications, std::nullopt},
      // X11 has no switch for screen or input access on any desktop.
      {{{"gnome-control-center", "/usr/bin/gnome-control-center"}},
       PermissionKind::screenRecording,
       std::nullopt},
      {{{"gnome-control-center", "/usr/bin/gnome-control-center"}},
       PermissionKind::accessibility,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Plays the search of the path: a name gives its full path or nullopt. The command must start
    // with the path found, as /opt/kde/bin/systemsettings shows, not with the bare name.
    const auto find = [&](const std::string& name) -> std::optional<std::string> {
      const auto it = c.installed.find(name);
      if (it == c.installed.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(settingsCommand(c.kind, find), c.command) << static_cast<int>(c.kind);
  }
}

}  // namespace
}  // namespace tolvin
