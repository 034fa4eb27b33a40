#include "platform/systemd_app_units.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(SystemdAppUnitsTest, UnitNamesOfDesktopsAppsAndOfOthers) {
  struct Case {
    const char* unit;
    std::optional<AppUnit> app;
  };
  const std::vector<Case> cases = {
      // Scopes: launcher, id, random part.
      {"app-gnome-org.gnome.Evince-12345.scope", AppUnit{"gnome", "org.gnome.Evince"}},
      {"app-org.gnome.Evince-12345.scope", AppUnit{"", "org.gnome.Evince"}},
      {"app-flatpak-org.telegram.desktop-817.scope", AppUnit{"flatpak", "org.telegram.desktop"}},
      // A "-" of the id's own is escaped, and so is anything else a unit name cannot hold.
      {R"(app-gnome-gnome\x2dsystem\x2dmonitor-4242.scope)",
       AppUnit{"gnome", "gnome-system-monitor"}},
      {R"(app-KDE-org.kde.dolphin\x2dextra-a1b2.scope)", AppUnit{"KDE", "org.kde.dolphin-extra"}},
      {R"(app-gnome-my\x20app-1.scope)", AppUnit{"gnome", "my app"}},
      {R"(app-gnome-half\x2-1.scope)", AppUnit{"gnome", R"(half\x2)"}},  // not an escape
      // An id a launcher left unescaped: what lies between launcher and random part.
      {"app-gnome-gnome-system-monitor-4242.scope", AppUnit{"gnome", "gnome-system-monitor"}},
      // Services: "@<random>" instances, or one instance only.
      {"app-gnome-org.gnome.Evince@12345.service", AppUnit{"gnome", "org.gnome.Evince"}},
      {"app-KDE-org.kde.okular@12345.service", AppUnit{"KDE", "org.kde.okular"}},
      {"app-org.kde.amarok.service", AppUnit{"", "org.kde.amarok"}},
      {R"(app-gnome\x2dkeyring\x2dpkcs11@autostart.service)", AppUnit{"", "gnome-keyring-pkcs11"}},
      {"app-flatpak-org.telegram.desktop@9.service", AppUnit{"flatpak", "org.telegram.desktop"}},
      // Not an application's unit, or not one that runs.
      {"app-gnome-org.gnome.Evince@.service", std::nullopt},  // a template
      {"app-org.gnome.Evince.scope", std::nullopt},           // a scope without its random part
      {"app--org.gnome.Evince-1.scope", std::nullopt},
      {"app-gnome--1.scope", std::nullopt},
      {"app-gnome-org.gnome.Evince-.scope", std::nullopt},
      {"app-.service", std::nullopt},
      {"app-@1.service", std::nullopt},
      {"app.slice", std::nullopt},
      {"app-gnome-org.gnome.Evince-12345.slice", std::nullopt},
      {"session-2.scope", std::nullopt},
      {"dbus.service", std::nullopt},
      {"gnome-shell-wayland.service", std::nullopt},
      {"apps-org.gnome.Evince-1.scope", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    const auto app = appUnitOf(c.unit);
    ASSERT_EQ(app.has_value(), c.app.has_value());
    if (!app) continue;
    EXPECT_EQ(app->launcher, c.app->launcher);
    EXPECT_EQ(app->desktopId, c.app->desktopId);
  }
}

TEST(SystemdAppUnitsTest, RunningAppsOnceEachInTheUnitsOrder) {
  const std::vector<UnitState> units = {
      {"app-gnome-org.gnome.TextEditor-10.scope", "active"},
      {"dbus.service", "active"},
      {"app-gnome-org.gnome.Nautilus-11.scope", "activating"},
      {"app-gnome-org.gnome.TextEditor-12.scope", "active"},  // a second instance
      {"app-gnome-org.gnome.Calculator-13.scope", "failed"},  // kept for its log
      {"app-gnome-org.gnome.Maps-14.scope", "inactive"},
      {"app-gnome-org.gnome.Weather-15.scope", "deactivating"},
      {"app-KDE-org.kde.okular@2.service", "reloading"},
      {"app-org.gnome.TextEditor@3.service", "active"},
  };
  EXPECT_EQ(
      runningDesktopIds(units),
      (std::vector<std::string>{"org.gnome.TextEditor", "org.gnome.Nautilus", "org.kde.okular"}));
}

}  // namespace
}  // namespace tolvin
