#include "platform/desktop_session.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(DesktopSessionTest, WaylandWheneverTheSessionIsOneEvenWithXWaylandsDisplay) {
  struct Case {
    SessionEnvironment env;
    DesktopSession chosen;
  };
  const auto W = DesktopSession::wayland, X = DesktopSession::x11;
  const Case cases[] = {
      {{"wayland-0", "wayland", ":0"}, W},  // GNOME or KDE with XWayland
      {{"wayland-0", "", ":0"}, W},
      {{"wayland-0", "", ""}, W},
      {{"", "wayland", ":0"}, W},  // a session that says so before the compositor is up
      {{"", "x11", ":0"}, X},
      {{"", "", ":1"}, X},
      {{"", "tty", ""}, X},  // no desktop at all: the X11 path says so
      {{"", "", ""}, X},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktopSessionOf(c.env), c.chosen)
        << c.env.waylandDisplay << "|" << c.env.sessionType << "|" << c.env.x11Display;
  }
}

}  // namespace
}  // namespace tolvin
