#include "web/web_process_display.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(WebProcessDisplay, AnAbsoluteSocketIsNamedInTheRuntimeFolder) {
  struct Case {
    std::string display;
    std::string runtime;
    WebProcessDisplay expected;
  };
  const auto link = [](const std::string& target) {
    const auto decided = webProcessDisplay(target, "/run/user/1000");
    return std::get_if<LinkWaylandDisplay>(&decided) ? std::get<LinkWaylandDisplay>(decided)
                                                     : LinkWaylandDisplay{};
  };
  const std::vector<Case> cases = {
      {"wayland-0", "/run/user/1000", KeepWaylandDisplay{}},
      {"", "/run/user/1000", KeepWaylandDisplay{}},
      {"/run/user/1000/wayland-1", "/run/user/1000", NameWaylandDisplay{"wayland-1"}},
      {"/run/user/1000/wayland-1", "/run/user/1000/", NameWaylandDisplay{"wayland-1"}},
      {"/run/user/1000/./wayland-1", "/run/user/1000", NameWaylandDisplay{"wayland-1"}},
      {"/run/user/1000/", "/run/user/1000", KeepWaylandDisplay{}},
      {"/tmp/sway/wayland-1", "", KeepWaylandDisplay{}},
      {"/tmp/sway/wayland-1", "/run/user/1000", link("/tmp/sway/wayland-1")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webProcessDisplay(c.display, c.runtime), c.expected) << c.display << " " << c.runtime;
  }
  const LinkWaylandDisplay elsewhere = link("/tmp/sway/wayland-1");
  EXPECT_EQ(elsewhere.target, "/tmp/sway/wayland-1");
  EXPECT_TRUE(elsewhere.name.starts_with("tolvin-wayland-")) << elsewhere.name;
  EXPECT_EQ(elsewhere.name.find('/'), std::string::npos);
  // One socket, one link; another socket, another link.
  EXPECT_EQ(link("/tmp/sway//wayland-1").name, elsewhere.name);
  EXPECT_NE(link("/tmp/sway/wayland-2").name, elsewhere.name);
}

}  // namespace
}  // namespace tolvin
