// X11 desktops as people have them, each a private Xvfb with openbox: the same checks against a
// witness window that covers the primary monitor. What the agent aims at is what happens, or the
// command fails before it changes anything; nothing stays pressed.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
// clang-format on

#include <cmath>
#include <optional>
#include <ostream>
#include <sstream>

#include "core/sleeper.h"
#include "platform/linux/display_x11.h"
#include "platform/linux/workspace_x11.h"
#include "support/picture.h"
#include "support/scoped_env.h"
#include "support/test_agent.h"
#include "support/test_window.h"
#include "support/x_desktop.h"

namespace tolvin {
namespace {

using testing::XDesktopShape;
using testing::XMonitor;

// Punctuation that layouts put on other levels or behind dead keys, accents, the letters of
// the layouts in the table, and letters that Caps Lock would turn.
const std::string kText =
    "a$<b>c [x] {y} @|~\\^ `'\" \u00E9\u00E8\u00E0\u00E7 \u00FC\u00F6\u00E4\u00DF \u00F1 "
    "\u00C9\u00C4 \u043F\u0440\u0438\u0432\u0435\u0442 \u0401\u0451 Hello World";

// Key combinations and the shortcut a GTK application takes each for.
const std::pair<const char*, const char*> kShortcuts[] = {{"ctrl+z", "<Control>z"},
                                                          {"ctrl+shift+t", "<Control><Shift>t"},
                                                          {"alt+f", "<Alt>f"},
                                                          {"ctrl+c", "<Control>c"}};

const XDesktopShape kShapes[] = {
    {.name = "TwoMonitorsPrimaryOnTheRight",
     .screen = "3840x1080",
     .monitors = {{0, 0, 1920, 1080, false}, {1920, 0, 1920, 1080, true}}},
    // A monitor turned to portrait (`xrandr --rotate left`): X turns the picture itself, and the
    // monitor's place on the screen is its turned one. Xvfb turns nothing, so the place is given.
    {.name = "PortraitMonitorPrimary",
     .screen = "3000x1920",
     .monitors = {{0, 0, 1920, 1080, false}, {1920, 0, 1080, 1920, true}}},
    {.name = "French", .layouts = "fr"},
    {.name = "German", .layouts = "de"},
    {.name = "Russian", .layouts = "ru"},
    {.name = "UsAndRussianWithRussianActive", .layouts = "us,ru", .group = 1},
    {.name = "CapsLockOn", .capsLock = true},
    {.name = "FrenchWithCapsLockOn", .layouts = "fr", .capsLock = true},
};

}  // namespace
}  // namespace tolvin

namespace tolvin::testing {
// Named in failures by its name, not its bytes.
void PrintTo(const XDesktopShape& shape, std::ostream* out) {
  *out << shape.name;
}
}  // namespace tolvin::testing

namespace tolvin {
namespace {

std::vector<unsigned long> keyboardMapping(::Display* d) {
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(d, &low, &high);
  KeySym* map = XGetKeyboardMapping(d, KeyCode(low), high - low + 1, &per);
  std::vector<unsigned long> out(map, map + (high - low + 1) * per);
  XFree(map);
  return out;
}

// Keys and buttons down, and the locks, as the X server has them.
struct Pressed {
  std::vector<int> keys;
  unsigned buttons = 0;
  unsigned lockedMods = 0;
  int lockedGroup = 0;
};

Pressed pressed(::Display* d) {
  Pressed p;
  char keys[32];
  XQueryKeymap(d, keys);
  for (int code = 0; code < 256; ++code) {
    if ((keys[code / 8] & (1 << (code % 8))) != 0) p.keys.push_back(code);
  }
  ::Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int state = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &state);
  p.buttons = state & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
  XkbStateRec xkb{};
  XkbGetState(d, XkbUseCoreKbd, &xkb);
  p.lockedMods = xkb.locked_mods;
  p.lockedGroup = xkb.locked_group;
  return p;
}

std::vector<std::string> coverArgs(const XMonitor& m) {
  return {"--cover", std::to_string(m.x), std::to_string(m.y), std::to_string(m.width),
          std::to_string(m.height)};
}

class X11DesktopsTest : public ::testing::TestWithParam<XDesktopShape> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(desktop_.display().empty()) << "Xvfb did not start";
    env_.set("DISPLAY", desktop_.display());
    x_ = XConnection::open();
    ASSERT_TRUE(x_);
    display_ = std::make_unique<X11Display>(x_, RealSleeper::shared());
    workspace_ = std::make_unique<X11Workspace>(x_);
    agent_.emplace(*display_, *workspace_, permissions_);
  }
  Json run(const std::string& action, const Json& args = Json::object()) {
    return agent_->run(action, args);
  }

  testing::XDesktop desktop_{GetParam()};
  testing::ScopedEnv env_;
  testing::GrantedPermissions permissions_;
  std::shared_ptr<XConnection> x_;
  std::unique_ptr<X11Display> display_;
  std::unique_ptr<X11Workspace> workspace_;
  std::optional<testing::TestAgent> agent_;
};

TEST_P(X11DesktopsTest, ActsWhereAimedTypesExactlyAndHoldsNothing) {
  const XMonitor m = desktop_.primary();
  ::Display* d = x_->get();
  const Pressed before = pressed(d);
  const auto mappingBefore = keyboardMapping(d);

  // The screenshot: the primary monitor, upright, each quarter of the witness where it is.
  int width = 0, height = 0;
  {
    auto args = coverArgs(m);
    args.push_back("--blocks");
    testing::TestWindow blocks(args);
    ASSERT_EQ(std::vector<int>({blocks.x, blocks.y, blocks.width, blocks.height}),
              std::vector<int>({m.x, m.y, m.width, m.height}));
    const Json shot = run("screenshot");
    const auto rgb = testing::decodePicture(shot["image"], width, height);
    ASSERT_EQ(width, std::min(1280, m.width));
    ASSERT_EQ(height, m.height * width / m.width);
    const int colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int q = 0; q < 4; ++q) {
      const bool right = q % 2 == 1, bottom = q >= 2;
      // The middle of the quarter and its corner on the picture's edge, 3 pixels in.
      for (const auto& [px, py] :
           {std::pair{right ? width * 3 / 4 : width / 4, bottom ? height * 3 / 4 : height / 4},
            std::pair{right ? width - 4 : 3, bottom ? height - 4 : 3}}) {
        const std::uint8_t* p = rgb.data() + (std::size_t(py) * width + px) * 3;
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(p[c], colours[q][c], 40) << "quarter " << q << " at " << px << "," << py;
        }
      }
    }
  }
  const double scale = agent_->agent().screen().scale;
  EXPECT_DOUBLE_EQ(scale, double(m.width) / width);

  testing::TestWindow witness(coverArgs(m));
  ASSERT_EQ(std::vector<int>({witness.x, witness.y, witness.width, witness.height}),
            std::vector<int>({m.x, m.y, m.width, m.height}));

  // Nine clicks, the picture's corners included, each where it was aimed within a pixel.
  for (const double fy : {0.0, 0.5, 1.0}) {
    for (const double fx : {0.0, 0.5, 1.0}) {
      const int px = int(std::lround(fx * (width - 1))), py = int(std::lround(fy * (height - 1)));
      witness.clear();
      run("left_click", {{"coordinate", Json::array({px, py})}});
      const std::string line = witness.waitForPrefix("press 1 1 ");
      ASSERT_FALSE(line.empty()) << "no click seen at " << px << "," << py;
      std::istringstream in(line.substr(10));
      int x = 0, y = 0;
      in >> x >> y;
      EXPECT_NEAR(x, m.x + px * scale, 1.0) << px << "," << py;
      EXPECT_NEAR(y, m.y + py * scale, 1.0) << px << "," << py;
      EXPECT_EQ(run("cursor_position")["note"],
                "x=" + std::to_string(px) + " y=" + std::to_string(py));
    }
  }

  // The text, exactly.
  run("left_click", {{"coordinate", Json::array({width / 2, height / 2})}});
  witness.clear();
  run("type", {{"text", kText}});
  const std::string typed = "text " + Json(kText).dump();
  EXPECT_FALSE(witness.waitFor([&](const std::string& l) { return l == typed; }).empty())
      << "typed " << (witness.lines().empty() ? "nothing" : witness.lines().back());

  // Shortcuts reach the window as the keys they are.
  for (const auto& [combination, shortcut] : kShortcuts) {
    witness.clear();
    run("key", {{"text", combination}});
    EXPECT_FALSE(witness.waitForPrefix(std::string("shortcut ") + shortcut).empty())
        << combination << (witness.lines().empty() ? "" : ": " + witness.lines().back());
  }

  // Nothing is held, the locks are as the person left them, the keyboard map is as it was.
  const Pressed after = pressed(d);
  EXPECT_EQ(after.keys, std::vector<int>());
  EXPECT_EQ(after.buttons, 0u);
  EXPECT_EQ(after.lockedMods, before.lockedMods);
  EXPECT_EQ(after.lockedGroup, before.lockedGroup);
  EXPECT_EQ(keyboardMapping(d), mappingBefore);
}

INSTANTIATE_TEST_SUITE_P(Shapes, X11DesktopsTest, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tolvin
