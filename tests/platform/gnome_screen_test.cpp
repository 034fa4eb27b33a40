// The agent's screen on GNOME as people set it up: mutter headless in both of its layout modes,
// at integer and fractional scales, and sharing a monitor that is not at the layout's origin.
// The screenshot shows the witness window where it is, and clicks, drags, scrolls and the
// pointer's position land where the screenshot shows them, through the agent's own Screen over
// the portal's session, as the dispatcher drives it.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/screen.h"
#include "core/error.h"
#include "core/keychain.h"
#include "core/sleeper.h"
#include "fakes/fake_remote_session.h"
#include "fakes/fake_secret_store.h"
#include "platform/linux/portal_session_start.h"
#include "platform/linux/wayland_desktop.h"
#include "platform/linux/wayland_keymap.h"
#include "support/picture.h"
#include "support/scoped_env.h"
#include "support/test_agent.h"
#include "support/wayland_desktop.h"
#include "support/witness_events.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::TestWindow;
using TestDesktop = testing::WaylandDesktop;
using Layout = TestDesktop::Layout;
using Json = nlohmann::json;

struct Arrangement {
  const char* name;
  double scale;
  // Where mutter's monitors lie in its layout, in its order: the first is the one shared.
  std::vector<std::pair<int, int>> places;
};

struct Desktop {
  Layout layout;
  std::vector<Arrangement> arrangements;
};

// The screenshot's colour at a point of it: the witness's quarters are pure red, green, blue
// and white.
struct Picture {
  std::vector<std::uint8_t> rgb;
  int width = 0, height = 0;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (std::size_t(y) * width + x) * 3;
    return {rgb[i] > 128, rgb[i + 1] > 128, rgb[i + 2] > 128};
  }
};

constexpr std::array<int, 3> kRed{1, 0, 0}, kGreen{0, 1, 0}, kBlue{0, 0, 1}, kWhite{1, 1, 1};

Picture decoded(const Screen::Picture& shot) {
  Picture p;
  p.rgb = testing::decodePicture(shot.base64, p.width, p.height);
  return p;
}

// The x of the first column at row `y`, from `from` on, that is no longer `colour`.
int edgeAfter(const Picture& p, int from, int y, std::array<int, 3> colour) {
  int x = from;
  while (x < p.width && p.at(x, y) == colour) ++x;
  return x;
}

// The press and release the witness reported for one click, in the monitor's pixels: the
// witness tells its window's points, `scale` pixels each.
std::vector<Point> clickSeen(TestWindow& witness, double scale) {
  std::vector<Point> seen;
  if (!testing::seen(witness, {{"event", "release"}, {"button", 1}})) return seen;
  for (const auto& line : witness.lines()) {
    const Json e = Json::parse(line, nullptr, false);
    if (e.is_object() && e.contains("fx")) {
      seen.push_back({e["fx"].get<double>() * scale, e["fy"].get<double>() * scale});
    }
  }
  return seen;
}

// Polls a condition another program makes true.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A witness on the shared monitor: GTK's order of monitors need not be mutter's, and the shared
// one of two is the one away from the layout's origin.
std::unique_ptr<TestWindow> witnessOnShared(const TestDesktop& desktop, std::size_t monitors) {
  for (int index = 0; index < int(monitors); ++index) {
    auto witness = desktop.witness(index);
    if (monitors == 1 || witness->x != 0 || witness->y != 0) return witness;
  }
  return nullptr;
}

void checkArrangement(const TestDesktop& desktop, const Arrangement& a) {
  const double scale = desktop.arrangeMonitors(a.scale, a.places);
  ASSERT_NEAR(scale, a.scale, 0.01) << "mutter offers no such scale";
  const auto witness = witnessOnShared(desktop, a.places.size());
  ASSERT_TRUE(witness) << "no witness on the shared monitor";
  TestWindow& w = *witness;

  testing::FakeSecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.test");
  tolvin::WaylandDesktop agent([&] { return startPortalSession(keychain); },
                               std::make_unique<testing::FakeDesktopKeymap>());
  Screen screen(agent.display(), RealSleeper::shared(), DesktopSession::wayland);

  // The screenshot: the monitor's 1920 x 1080 pixels, whatever its scale, downscaled.
  const auto answer = desktop.answerConsent(TestDesktop::Consent::kShare, 0);
  const Picture shot = decoded(screen.capture(std::nullopt));
  const auto answered = answer->waitFor(20s);
  ASSERT_TRUE(answered && answered->code == 0) << "the desktop did not ask";
  ASSERT_EQ(shot.width, 1280);
  ASSERT_EQ(shot.height, 720);
  // Each of the screenshot's pixels is 1.5 of the monitor's, the unit input is sent in.
  const double pixelsPerShot = double(TestDesktop::kWidth) / shot.width;
  EXPECT_DOUBLE_EQ(screen.scale * shot.width, agent.display().frame()->width);

  // The witness covers the monitor, its quarters meeting at the centre.
  EXPECT_EQ(shot.at(2, 2), kRed);
  EXPECT_EQ(shot.at(1277, 2), kGreen);
  EXPECT_EQ(shot.at(2, 717), kBlue);
  EXPECT_EQ(shot.at(900, 500), kWhite);
  EXPECT_NEAR(edgeAfter(shot, 0, 100, kRed), 640, 2);
  EXPECT_NEAR(edgeAfter(shot, 0, 600, kBlue), 640, 2);

  // A zoom on the quarters' meeting point shows them at the same place.
  const Picture zoom = decoded(screen.capture(std::vector<double>{600, 320, 680, 400}));
  ASSERT_GT(zoom.width, 0);
  EXPECT_EQ(zoom.at(2, 2), kRed);
  EXPECT_EQ(zoom.at(zoom.width - 3, zoom.height - 3), kWhite);
  EXPECT_NEAR(edgeAfter(zoom, 0, 5, kRed) * 80.0 / zoom.width, 40, 2);

  // Clicks at the corners, the edges' middles and the centre land within a pixel.
  for (const double y : {0.0, 360.0, 719.0}) {
    for (const double x : {0.0, 640.0, 1279.0}) {
      SCOPED_TRACE(std::to_string(int(x)) + "," + std::to_string(int(y)));
      w.clear();
      screen.click(screen.point(std::vector<double>{x, y}), 0);
      const std::vector<Point> seen = clickSeen(w, scale);
      ASSERT_EQ(seen.size(), 2u) << testing::printed(w);
      for (const Point& p : seen) {
        EXPECT_NEAR(p.x, x * pixelsPerShot, 1) << testing::printed(w);
        EXPECT_NEAR(p.y, y * pixelsPerShot, 1) << testing::printed(w);
      }
      // Where the pointer is, in the screenshot's pixels: the stream tells it with its next
      // frame.
      EXPECT_TRUE(eventually([&] {
        const Point at = screen.mouseLocation();
        return std::abs(at.x / screen.scale - x) <= 1 && std::abs(at.y / screen.scale - y) <= 1;
      })) << screen.mouseLocation().x / screen.scale
          << "," << screen.mouseLocation().y / screen.scale;
    }
  }

  // A drag presses at its start and lets go at its end.
  w.clear();
  screen.mouse(MouseEventType::kLeftDown, screen.point(std::vector<double>{100, 80}));
  screen.mouse(MouseEventType::kLeftDragged, screen.point(std::vector<double>{1100, 650}));
  screen.mouse(MouseEventType::kLeftUp, screen.point(std::vector<double>{1100, 650}));
  const std::vector<Point> dragged = clickSeen(w, scale);
  ASSERT_EQ(dragged.size(), 2u) << testing::printed(w);
  EXPECT_NEAR(dragged[0].x, 100 * pixelsPerShot, 1);
  EXPECT_NEAR(dragged[0].y, 80 * pixelsPerShot, 1);
  EXPECT_NEAR(dragged[1].x, 1100 * pixelsPerShot, 1);
  EXPECT_NEAR(dragged[1].y, 650 * pixelsPerShot, 1);

  // A scroll reaches the window under its point.
  w.clear();
  screen.scroll(screen.point(std::vector<double>{900, 200}), "down", 1);
  EXPECT_TRUE(testing::seen(w, {{"event", "scroll"}, {"direction", "down"}}))
      << testing::printed(w);
}

TEST(GnomeScreenTest, ScreenshotsAndThePointerAgreeInBothLayoutModesAtEveryScale) {
  const Desktop desktops[] = {
      {Layout::kPhysical,
       {{"physical, scale 1", 1, {{0, 0}}},
        {"physical, scale 2", 2, {{0, 0}}},
        // The layout in pixels: the other monitor's 1920 to the left, this one lower.
        {"physical, scale 2, the second of two monitors", 2, {{1920, 300}, {0, 0}}}}},
      {Layout::kLogical,
       {{"logical, scale 1.25", 1.25, {{0, 0}}},
        {"logical, scale 1.5", 1.5, {{0, 0}}},
        // GNOME's 175 %: for 1920 x 1080 mutter offers 40/23, which makes whole points.
        {"logical, scale 1.739 (175 %)", 40.0 / 23, {{0, 0}}},
        {"logical, scale 2", 2, {{0, 0}}},
        // The layout in points: the other monitor's 1280 to the left, this one lower.
        {"logical, scale 1.5, the second of two monitors", 1.5, {{1280, 200}, {0, 0}}}}},
  };
  for (const Desktop& d : desktops) {
    TestDesktop desktop({.layout = d.layout, .monitors = 2});
    for (const Arrangement& a : d.arrangements) {
      SCOPED_TRACE(a.name);
      const auto began = std::chrono::steady_clock::now();
      checkArrangement(desktop, a);
      std::fprintf(stderr, "%s: %lld ms\n", a.name,
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - began)
                                              .count()));
    }
  }
}

// The person changes the monitor's scale while the agent works: a click on the last screenshot
// lands where that screenshot showed its point, or fails before anything is pressed, asking for
// a new screenshot; after one, clicks land again.
TEST(GnomeScreenTest, AClickAfterARescaleLandsWhereTheScreenshotShowedOrAsksForANewOne) {
  TestDesktop desktop({.layout = Layout::kLogical});
  ASSERT_NEAR(desktop.arrangeMonitors(1.5, {{0, 0}}), 1.5, 0.01);
  const auto witness = desktop.witness();
  TestWindow& w = *witness;
  testing::FakeSecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.test");
  tolvin::WaylandDesktop agent([&] { return startPortalSession(keychain); },
                               std::make_unique<testing::FakeDesktopKeymap>());
  Screen screen(agent.display(), RealSleeper::shared(), DesktopSession::wayland);
  const auto answer = desktop.answerConsent(TestDesktop::Consent::kShare, 0);
  ASSERT_EQ(decoded(screen.capture(std::nullopt)).width, 1280);
  ASSERT_TRUE(answer->waitFor(20s));
  const double pixelsPerShot = double(TestDesktop::kWidth) / 1280;

  for (const double rescaled : {1.25, 2.0, 1.0}) {
    SCOPED_TRACE("rescaled to " + std::to_string(rescaled));
    const double scale = desktop.arrangeMonitors(rescaled, {{0, 0}});
    ASSERT_NEAR(scale, rescaled, 0.01);
    // The witness covers the monitor at its new scale.
    ASSERT_TRUE(testing::seen(
        w, {{"event", "drawn"}, {"width", int(std::lround(TestDesktop::kWidth / scale))}}))
        << testing::printed(w);
    bool asked = false;
    for (const Point aimed : {Point{640, 360}, Point{1279, 719}, Point{100, 650}}) {
      SCOPED_TRACE(std::to_string(int(aimed.x)) + "," + std::to_string(int(aimed.y)));
      w.clear();
      // Mutter ends the session at a rescale: the next one may ask the person again.
      const auto again = desktop.answerConsent(TestDesktop::Consent::kShare, 0);
      try {
        ASSERT_TRUE(agent.actionPermissions().hasInputAccess());  // as before each action
        screen.click(screen.point(std::vector<double>{aimed.x, aimed.y}), 0);
      } catch (const Error& e) {
        EXPECT_NE(e.message().find("take a screenshot again"), std::string::npos) << e.message();
        EXPECT_EQ(testing::seenCount(w, {{"event", "press"}}), 0) << testing::printed(w);
        asked = true;
        continue;
      }
      const std::vector<Point> seen = clickSeen(w, scale);
      ASSERT_EQ(seen.size(), 2u) << testing::printed(w);
      for (const Point& p : seen) {
        EXPECT_NEAR(p.x, aimed.x * pixelsPerShot, 1) << testing::printed(w);
        EXPECT_NEAR(p.y, aimed.y * pixelsPerShot, 1) << testing::printed(w);
      }
    }
    if (!asked) continue;
    // A new screenshot, and its points land.
    const Picture shot = decoded(screen.capture(std::nullopt));
    ASSERT_EQ(shot.width, 1280);
    for (const Point aimed : {Point{640, 360}, Point{1279, 719}}) {
      w.clear();
      ASSERT_TRUE(agent.actionPermissions().hasInputAccess());
      screen.click(screen.point(std::vector<double>{aimed.x, aimed.y}), 0);
      const std::vector<Point> seen = clickSeen(w, scale);
      ASSERT_EQ(seen.size(), 2u) << testing::printed(w);
      EXPECT_NEAR(seen[0].x, aimed.x * pixelsPerShot, 1) << testing::printed(w);
      EXPECT_NEAR(seen[0].y, aimed.y * pixelsPerShot, 1) << testing::printed(w);
    }
  }
}

// The person's own pointer, moved through a session of the test's own: the agent's
// cursor_position follows it, and the agent's new session leaves it where it is.
TEST(GnomeScreenTest, ThePersonsPointerIsFollowedAndANewSessionLeavesItWhereItIs) {
  TestDesktop desktop;
  const auto witness = desktop.witness();
  TestWindow& w = *witness;
  testing::FakeSecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.test");
  auto answer = desktop.answerConsent(TestDesktop::Consent::kShare);
  const auto person = startPortalSession(keychain);
  ASSERT_TRUE(answer->waitFor(20s));
  RemoteInput& hand = person->input();
  const Point from{1500, 300};
  hand.pointerMotionAbsolute(from);

  tolvin::WaylandDesktop agent([&] { return startPortalSession(keychain); },
                               std::make_unique<testing::FakeDesktopKeymap>());
  Screen screen(agent.display(), RealSleeper::shared(), DesktopSession::wayland);
  answer = desktop.answerConsent(TestDesktop::Consent::kShare);
  screen.capture(std::nullopt);
  ASSERT_TRUE(answer->waitFor(20s));

  // The agent's session started with the pointer where the person left it: their next click
  // lands there.
  w.clear();
  hand.pointerButton(BTN_LEFT, true);
  hand.pointerButton(BTN_LEFT, false);
  const std::vector<Point> pressed = clickSeen(w, 1);
  ASSERT_EQ(pressed.size(), 2u) << testing::printed(w);
  EXPECT_NEAR(pressed[0].x, from.x, 1) << testing::printed(w);
  EXPECT_NEAR(pressed[0].y, from.y, 1) << testing::printed(w);
  const auto near = [&](Point want) {
    return eventually([&] {
      const Point at = screen.mouseLocation();
      return std::abs(at.x - want.x) <= 1 && std::abs(at.y - want.y) <= 1;
    });
  };
  EXPECT_TRUE(near(from)) << screen.mouseLocation().x << "," << screen.mouseLocation().y;

  // The person moves it: cursor_position follows.
  for (const Point to : {Point{300, 900}, Point{1900, 20}}) {
    hand.pointerMotionAbsolute(to);
    EXPECT_TRUE(near(to)) << screen.mouseLocation().x << "," << screen.mouseLocation().y;
  }
}

// The person's pointer is on another monitor than the one the agent's session shares: the
// session starts without taking it from there.
TEST(GnomeScreenTest, ANewSessionLeavesThePointerOnTheMonitorThePersonLeftItOn) {
  TestDesktop desktop({.monitors = 2});
  desktop.arrangeMonitors(1, {{0, 0}, {1920, 0}});
  const auto witness = witnessOnShared(desktop, 2);  // on the second monitor
  ASSERT_TRUE(witness);
  TestWindow& w = *witness;
  testing::FakeSecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.test");
  auto answer = desktop.answerConsent(TestDesktop::Consent::kShare, 1);
  const auto person = startPortalSession(keychain);
  ASSERT_TRUE(answer->waitFor(20s));
  RemoteInput& hand = person->input();
  const Point at{500, 300};
  const auto clickLandsThere = [&] {
    w.clear();
    hand.pointerButton(BTN_LEFT, true);
    hand.pointerButton(BTN_LEFT, false);
    const std::vector<Point> pressed = clickSeen(w, 1);
    return pressed.size() == 2 && std::abs(pressed[0].x - at.x) <= 1 &&
           std::abs(pressed[0].y - at.y) <= 1;
  };
  hand.pointerMotionAbsolute(at);
  ASSERT_TRUE(clickLandsThere()) << testing::printed(w);

  // The agent shares the first monitor.
  tolvin::WaylandDesktop agent([&] { return startPortalSession(keychain); },
                               std::make_unique<testing::FakeDesktopKeymap>());
  Screen screen(agent.display(), RealSleeper::shared(), DesktopSession::wayland);
  answer = desktop.answerConsent(TestDesktop::Consent::kShare, 0);
  screen.capture(std::nullopt);
  ASSERT_TRUE(answer->waitFor(20s));
  EXPECT_TRUE(clickLandsThere()) << testing::printed(w);
}

// The person left Caps Lock on, or off: the agent's text and letter keys arrive as they were
// given either way, and the lock stays as the person left it.
TEST(GnomeScreenTest, TextArrivesAsGivenWhateverCapsLockAndTheLockStaysAsThePersonLeftIt) {
  TestDesktop desktop;
  testing::ScopedEnv env;
  env.set("WAYLAND_DISPLAY", testing::valueOf(desktop.environment(), "WAYLAND_DISPLAY"));
  const auto witness = desktop.witness();
  TestWindow& w = *witness;
  testing::FakeSecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.test");
  auto answer = desktop.answerConsent(TestDesktop::Consent::kShare);
  const auto person = startPortalSession(keychain);
  ASSERT_TRUE(answer->waitFor(20s));
  RemoteInput& keys = person->input();
  const auto press = [&](std::uint32_t keysym) {
    keys.keyboardKeysym(keysym, true);
    keys.keyboardKeysym(keysym, false);
  };
  // The person's keyboard is made at its first key: the witness has the keyboard once it is.
  ASSERT_TRUE(eventually([&] {
    press(XKB_KEY_Shift_L);
    return testing::seenCount(w, {{"event", "focus"}, {"focused", true}}) > 0;
  }));

  tolvin::WaylandDesktop agent([&] { return startPortalSession(keychain); },
                               std::make_unique<WaylandSeatKeymap>());
  Screen screen(agent.display(), RealSleeper::shared(), DesktopSession::wayland);
  answer = desktop.answerConsent(TestDesktop::Consent::kShare);
  agent.actionPermissions().hasInputAccess();
  ASSERT_TRUE(answer->waitFor(20s));

  for (const bool capsLock : {true, false}) {
    SCOPED_TRACE(capsLock ? "Caps Lock on" : "Caps Lock off");
    press(XKB_KEY_Caps_Lock);  // on, then off again
    w.clear();
    screen.type("Hello World 1!");
    EXPECT_TRUE(testing::seen(w, {{"event", "text"}, {"text", "Hello World 1!"}}))
        << testing::printed(w);
    // A letter's key, alone and with Shift, arrives as that letter and its capital.
    for (const auto& [keys, letter] : {std::pair{"a", "a"}, std::pair{"shift+a", "A"}}) {
      w.clear();
      screen.key(keys, 1);
      EXPECT_TRUE(testing::seen(w, {{"event", "key"}, {"char", letter}}))
          << keys << testing::printed(w);
      EXPECT_EQ(testing::seenCount(
                    w, {{"event", "key"}, {"char", letter == std::string("a") ? "A" : "a"}}),
                0)
          << keys << testing::printed(w);
    }
    // The person's next letter shows the lock as they left it.
    w.clear();
    press('a');
    EXPECT_TRUE(testing::seen(w, {{"event", "key"}, {"char", capsLock ? "A" : "a"}}))
        << testing::printed(w);
    screen.key("ctrl+a", 1);
    screen.key("BackSpace", 1);
    EXPECT_TRUE(testing::seen(w, {{"event", "text"}, {"text", ""}})) << testing::printed(w);
  }
}

// A seat with no keyboard of its own (a headless desktop, a virtual machine): each agent's new
// session brings the seat's only keyboard, and its first key arrives all the same.
TEST(GnomeScreenTest, TheFirstKeyOfEachNewSessionArrivesOnASeatWithoutAKeyboard) {
  TestDesktop desktop;
  testing::ScopedEnv env;
  env.set("WAYLAND_DISPLAY", testing::valueOf(desktop.environment(), "WAYLAND_DISPLAY"));
  const auto witness = desktop.witness();
  TestWindow& w = *witness;
  testing::FakeSecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.test");
  for (const char* key : {"x", "y", "z"}) {
    SCOPED_TRACE(key);
    w.clear();
    tolvin::WaylandDesktop agent([&] { return startPortalSession(keychain); },
                                 std::make_unique<WaylandSeatKeymap>());
    Screen screen(agent.display(), RealSleeper::shared(), DesktopSession::wayland);
    const auto answer = desktop.answerConsent(TestDesktop::Consent::kShare);
    ASSERT_TRUE(agent.actionPermissions().hasInputAccess());
    ASSERT_TRUE(answer->waitFor(20s));
    screen.key(key, 1);
    EXPECT_TRUE(testing::seen(w, {{"event", "key"}, {"char", key}})) << testing::printed(w);
  }
}

// A key combination, and the character and modifiers (c Control, s Shift, a Alt) the window
// sees of it; or part of the message that refuses it before anything is pressed.
struct Combination {
  const char* keys;
  const char* character;
  const char* state;
  const char* refused = nullptr;
};
const Combination kShortcuts[] = {
    {"ctrl+z", "z", "c"}, {"ctrl+shift+t", "T", "cs"}, {"alt+f", "f", "a"}};

// The seat's layout is not US: each character arrives through its own key in the layout, with
// the modifiers of its level, as given; one no key of the layout types is refused before
// anything is typed. Shortcuts reach the window as the keys they name, or where the key that
// has their symbol depends on the layout switched on, which the portal does not tell, or no
// layout has it, are refused before anything is pressed. Nothing stays held.
TEST(GnomeScreenTest, TextArrivesExactlyInTheSeatsLayoutOrIsRefusedBeforeTyping) {
  struct Case {
    const char* layout;
    std::string text;
    std::string refused;
    const char* named;
    std::vector<Combination> shortcuts;
  };
  const std::vector<Combination> arrive(std::begin(kShortcuts), std::end(kShortcuts));
  const Case cases[] = {
      {"fr", "a$<b>c 1!2 @#{}[]|\\~ Hello", "ab\u0416", "U+0416", arrive},
      {"us", "$ < > [ ] { } @ | ~ \\ ^ Hello", "ab\u0416", "U+0416", arrive},
      // "^" and "`" only from dead keys.
      {"de", "Gr\u00fcn @\u20ac{}[]|~\\ ^ ` Hello", "ab\u0416", "U+0416", arrive},
      // Which of two layouts is in use the portal does not tell: what both type alike goes,
      // a letter of either is refused. Russian has no Latin letters: a shortcut's key is the US
      // layout's, which windows match whichever layout is in use.
      {"us,ru", "1 2 3", "ab", "U+0061", arrive},
      // Russian alone: its letters go, and no key has a Latin shortcut's letter.
      {"ru",
       "\u043f\u0440\u0438\u0432\u0435\u0442 1",
       "ab",
       "U+0061",
       {{"ctrl+z", "z", "c", "has no key for \"z\""},
        {"ctrl+shift+t", "T", "cs", "has no key for \"t\""},
        {"alt+f", "f", "a", "has no key for \"f\""}}},
      // US's "z" key is French's "w": with French switched on, ctrl+z would be ctrl+w.
      {"us,fr",
       " ",
       "a",
       "U+0061",
       {{"ctrl+z", "z", "c", "on different keys"}, kShortcuts[1], kShortcuts[2]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    TestDesktop desktop({.keyboardLayout = c.layout});
    testing::ScopedEnv env;
    env.set("WAYLAND_DISPLAY", testing::valueOf(desktop.environment(), "WAYLAND_DISPLAY"));
    const auto witness = desktop.witness();
    TestWindow& w = *witness;
    testing::FakeSecretStore store;
    const Keychain keychain(store, "app.tolvin.Tolvin.test");
    tolvin::WaylandDesktop agent([&] { return startPortalSession(keychain); },
                                 std::make_unique<WaylandSeatKeymap>());
    Screen screen(agent.display(), RealSleeper::shared(), DesktopSession::wayland);
    const auto answer = desktop.answerConsent(TestDesktop::Consent::kShare);
    ASSERT_TRUE(agent.actionPermissions().hasInputAccess());
    ASSERT_TRUE(answer->waitFor(20s));
    screen.type(c.text);
    EXPECT_TRUE(testing::seen(w, {{"event", "text"}, {"text", c.text}})) << testing::printed(w);
    // Caps Lock, held for the text's letters, let go after it.
    EXPECT_TRUE(eventually([&] { return testing::stillHeld(w).empty(); }))
        << testing::stillHeld(w) << testing::printed(w);
    w.clear();
    try {
      screen.type(c.refused);
      ADD_FAILURE() << "typed";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), 8);
      EXPECT_NE(e.message().find(c.named), std::string::npos) << e.message();
    }
    screen.key("Return", 1);
    EXPECT_TRUE(testing::seen(w, {{"event", "key"}, {"keyval", 0xff0d}})) << testing::printed(w);
    EXPECT_EQ(testing::seenCount(w, {{"event", "text"}}), 0) << testing::printed(w);

    for (const Combination& k : c.shortcuts) {
      SCOPED_TRACE(k.keys);
      w.clear();
      try {
        screen.key(k.keys, 1);
        EXPECT_EQ(k.refused, nullptr) << "pressed";
      } catch (const Error& e) {
        EXPECT_NE(k.refused, nullptr) << e.message();
        EXPECT_EQ(e.code(), 8);
        if (k.refused) {
          EXPECT_NE(e.message().find(k.refused), std::string::npos) << e.message();
        }
      }
      if (k.refused) {
        // Nothing reached the window: a key after it is the first it sees.
        screen.key("Return", 1);
        ASSERT_TRUE(testing::seen(w, {{"event", "keyup"}, {"keyval", 0xff0d}}))
            << testing::printed(w);
        EXPECT_EQ(testing::seenCount(w, {{"event", "key"}}), 1) << testing::printed(w);
      } else {
        ASSERT_TRUE(testing::seen(w, {{"event", "keyup"}, {"char", k.character}}))
            << testing::printed(w);
        EXPECT_EQ(testing::seenCount(w, {{"event", "key"}, {"char", k.character}}), 1)
            << testing::printed(w);
        EXPECT_TRUE(testing::seen(w, {{"event", "key"}, {"char", k.character}, {"state", k.state}}))
            << testing::printed(w);
      }
      EXPECT_TRUE(eventually([&] { return testing::stillHeld(w).empty(); }))
          << testing::stillHeld(w) << testing::printed(w);
    }
    EXPECT_EQ(testing::seenCount(w, {{"event", "text"}}), 0) << testing::printed(w);
  }
}

// What the agent holds down is let go when a command fails part-way (the dispatcher asks the
// display) and when the session ends (the process quits): the desktop keeps what a session
// pressed until then.
TEST(GnomeScreenTest, HeldButtonsAndKeysAreLetGoOnFailureAndAtTheEnd) {
  TestDesktop desktop;
  testing::ScopedEnv env;
  env.set("WAYLAND_DISPLAY", testing::valueOf(desktop.environment(), "WAYLAND_DISPLAY"));
  const auto witness = desktop.witness();
  TestWindow& w = *witness;
  testing::FakeSecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.test");
  tolvin::WaylandDesktop agent([&] { return startPortalSession(keychain); },
                               std::make_unique<WaylandSeatKeymap>());
  testing::TestAgent commands(agent.display(), agent.workspace(), agent.actionPermissions());
  const auto answer = desktop.answerConsent(TestDesktop::Consent::kShare);
  ASSERT_TRUE(agent.actionPermissions().hasInputAccess());
  ASSERT_TRUE(answer->waitFor(20s));
  struct Case {
    const char* name;
    std::function<void()> letGo;
  };
  const Case cases[] = {
      {"a command that fails part-way",
       [&] {
         // Refused before typing: the US layout has no key for it.
         EXPECT_THROW(commands.run("type", {{"text", "a\u0416"}}), Error);
       }},
      {"the session's end", [&] { agent.finishSession(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.clear();
    commands.run("left_mouse_down", {{"coordinate", Json::array({700, 300})}});
    // Shift held, and a key under it.
    agent.display().postKey({XKB_KEY_Shift_L, true});
    agent.display().postKey({XKB_KEY_1, true});
    ASSERT_TRUE(testing::seen(w, {{"event", "key"}, {"char", "!"}})) << testing::printed(w);
    ASSERT_TRUE(testing::seen(w, {{"event", "press"}, {"button", 1}})) << testing::printed(w);
    c.letGo();
    EXPECT_TRUE(testing::seen(w, {{"event", "release"}, {"button", 1}})) << testing::printed(w);
    EXPECT_TRUE(eventually([&] { return testing::stillHeld(w).empty(); }))
        << testing::stillHeld(w) << testing::printed(w);
  }
}

// Russian switched on beside US, which the portal does not tell: a shortcut's key is the US
// layout's, as desktop shortcuts take it, and reaches the window as that shortcut.
TEST(GnomeScreenTest, ShortcutsReachTheWindowWithASecondLayoutSwitchedOn) {
  TestDesktop desktop({.keyboardLayout = "us,ru", .keyboardOptions = "grp:alt_shift_toggle"});
  testing::ScopedEnv env;
  env.set("WAYLAND_DISPLAY", testing::valueOf(desktop.environment(), "WAYLAND_DISPLAY"));
  const auto witness = desktop.witness();
  TestWindow& w = *witness;
  testing::FakeSecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.test");
  auto answer = desktop.answerConsent(TestDesktop::Consent::kShare);
  const auto person = startPortalSession(keychain);
  ASSERT_TRUE(answer->waitFor(20s));
  RemoteInput& keys = person->input();
  const auto press = [&](int key) {
    keys.keyboardKeycode(key, true);
    keys.keyboardKeycode(key, false);
  };
  constexpr int kAlt = 56, kShift = 42, kF = 33;
  ASSERT_TRUE(eventually([&] {
    press(kShift);
    return testing::seenCount(w, {{"event", "focus"}, {"focused", true}}) > 0;
  }));
  // The person switches to Russian: the key of "f" types "а".
  keys.keyboardKeycode(kAlt, true);
  press(kShift);
  keys.keyboardKeycode(kAlt, false);
  w.clear();
  press(kF);
  ASSERT_TRUE(testing::seen(w, {{"event", "key"}, {"char", "\u0430"}})) << testing::printed(w);

  tolvin::WaylandDesktop agent([&] { return startPortalSession(keychain); },
                               std::make_unique<WaylandSeatKeymap>());
  Screen screen(agent.display(), RealSleeper::shared(), DesktopSession::wayland);
  answer = desktop.answerConsent(TestDesktop::Consent::kShare);
  ASSERT_TRUE(agent.actionPermissions().hasInputAccess());
  ASSERT_TRUE(answer->waitFor(20s));
  w.clear();
  screen.type("1 2 3");
  ASSERT_TRUE(testing::seen(w, {{"event", "text"},
                                {"text",
                                 "\u0430"
                                 "1 2 3"}}))
      << testing::printed(w);
  // Select all and delete it: the entry is empty.
  w.clear();
  screen.key("ctrl+a", 1);
  screen.key("BackSpace", 1);
  EXPECT_TRUE(testing::seen(w, {{"event", "text"}, {"text", ""}})) << testing::printed(w);
}

// "é" on a French keyboard and "ß" on a German one are each their key's first level, which
// Caps Lock turns into the capital, and no level of any key stays small under the lock: the
// agent, which the desktop does not tell whether the lock is on, refuses them before typing
// anything, and says why.
TEST(GnomeScreenTest, LettersCapsLockChangesOnEveryKeyAreRefusedSayingWhy) {
  struct Case {
    const char* layout;
    int key;  // the letter's, by its input event code
    const char* letter;
    const char* capital;
    const char* named;
  };
  const Case cases[] = {{"fr", 3, "\u00e9", "\u00c9", "\"\u00e9\" (U+00E9)"},
                        {"de", 12, "\u00df", "\u1e9e", "\"\u00df\" (U+00DF)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    TestDesktop desktop({.keyboardLayout = c.layout});
    testing::ScopedEnv env;
    env.set("WAYLAND_DISPLAY", testing::valueOf(desktop.environment(), "WAYLAND_DISPLAY"));
    const auto witness = desktop.witness();
    TestWindow& w = *witness;
    testing::FakeSecretStore store;
    const Keychain keychain(store, "app.tolvin.Tolvin.test");
    auto answer = desktop.answerConsent(TestDesktop::Consent::kShare);
    const auto person = startPortalSession(keychain);
    ASSERT_TRUE(answer->waitFor(20s));
    RemoteInput& keys = person->input();
    const auto press = [&](int key) {
      keys.keyboardKeycode(key, true);
      keys.keyboardKeycode(key, false);
    };
    constexpr int kShift = 42, kCapsLock = 58;
    ASSERT_TRUE(eventually([&] {
      press(kShift);
      return testing::seenCount(w, {{"event", "focus"}, {"focused", true}}) > 0;
    }));

    tolvin::WaylandDesktop agent([&] { return startPortalSession(keychain); },
                                 std::make_unique<WaylandSeatKeymap>());
    Screen screen(agent.display(), RealSleeper::shared(), DesktopSession::wayland);
    answer = desktop.answerConsent(TestDesktop::Consent::kShare);
    ASSERT_TRUE(agent.actionPermissions().hasInputAccess());
    ASSERT_TRUE(answer->waitFor(20s));
    for (const bool capsLock : {false, true}) {
      SCOPED_TRACE(capsLock ? "Caps Lock on" : "Caps Lock off");
      if (capsLock) press(kCapsLock);
      // The person's key types the letter, or under the lock its capital.
      w.clear();
      press(c.key);
      EXPECT_TRUE(testing::seen(w, {{"event", "text"}, {"text", capsLock ? c.capital : c.letter}}))
          << testing::printed(w);
      screen.key("BackSpace", 1);
      ASSERT_TRUE(testing::seen(w, {{"event", "text"}, {"text", ""}})) << testing::printed(w);
      w.clear();
      try {
        screen.type(std::string("a") + c.letter);
        ADD_FAILURE() << "typed";
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), 8);
        EXPECT_NE(e.message().find(c.named), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("whatever Caps Lock: its key types another character"),
                  std::string::npos)
            << e.message();
      }
      screen.key("Return", 1);
      EXPECT_TRUE(testing::seen(w, {{"event", "key"}, {"keyval", 0xff0d}})) << testing::printed(w);
      EXPECT_EQ(testing::seenCount(w, {{"event", "text"}}), 0) << testing::printed(w);
    }
  }
}

}  // namespace
}  // namespace tolvin
