// The agent's session with a wlroots compositor, against a real one (sway headless): what the
// witness window draws is what a screenshot shows, and what the agent's hands do reaches it
// exactly; the keyboard's own keymap, and a compositor that goes away.
#include "platform/linux/wlroots_session.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <utf8proc.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "agent/screen.h"
#include "core/args.h"
#include "core/error.h"
#include "core/sleeper.h"
#include "platform/linux/virtual_keymap.h"
#include "platform/remote_display.h"
#include "platform/remote_sessions.h"
#include "platform/typed_keysyms.h"
#include "support/scoped_env.h"
#include "support/sway_desktop.h"
#include "support/temp_dir.h"
#include "support/witness_events.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::SwayDesktop;
using testing::TestWindow;

using testing::eventsLike;
using testing::printed;
using testing::seen;
using testing::seenCount;
using testing::valueOf;

// The keysyms a keymap text's key types at the level these modifiers select.
std::vector<std::uint32_t> typedBy(const std::string& text, std::uint32_t keycode,
                                   std::uint32_t mods) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
  std::vector<std::uint32_t> found;
  if (keymap) {
    xkb_state* state = xkb_state_new(keymap);
    xkb_state_update_mask(state, mods, 0, 0, 0, 0, 0);
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_state_key_get_syms(state, keycode, &syms);
    found.assign(syms, syms + std::max(n, 0));
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  return found;
}

// Without a compositor: every keysym gets a key that types it, the US keyboard's own where it
// has one, and spare keys are reused least recently used first, never one held down.
TEST(VirtualKeymapTest, EveryKeysymGetsAKeyThatTypesItAndSpareKeysAreReused) {
  VirtualKeymap keymap;
  const std::string us = keymap.text();
  ASSERT_GE(keymap.spareKeys(), 8u);
  struct Case {
    std::uint32_t keysym;
    bool own;  // a key of the US keyboard
  };
  for (const Case& c :
       {Case{XKB_KEY_a, true}, Case{XKB_KEY_A, true}, Case{XKB_KEY_exclam, true},
        Case{XKB_KEY_Return, true}, Case{XKB_KEY_Shift_L, true}, Case{XKB_KEY_eacute, false},
        Case{*keysymTyping(U'漢'), false}, Case{*keysymTyping(U'🙂'), false}}) {
    SCOPED_TRACE(c.keysym);
    const auto placed = keymap.place(c.keysym, {});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->keymapChanged, !c.own);
    EXPECT_EQ(typedBy(keymap.text(), placed->key.keycode, placed->key.mods),
              std::vector<std::uint32_t>{c.keysym});
    EXPECT_EQ(keymap.find(c.keysym), placed->key);
    // Placed again, nothing changes.
    EXPECT_FALSE(keymap.place(c.keysym, {})->keymapChanged);
  }
  EXPECT_EQ(keymap.place(XKB_KEY_A, {})->key.mods, keymap.modifierMask(XKB_KEY_Shift_L));
  EXPECT_NE(keymap.modifierMask(XKB_KEY_Control_R), 0u);
  EXPECT_EQ(keymap.modifierMask(XKB_KEY_a), 0u);
  EXPECT_NE(keymap.text(), us);

  // Fill every spare key, the first one held: the next keysym takes the least recently used
  // key that is not held, and the held one keeps typing its keysym.
  const std::uint32_t held = keymap.find(XKB_KEY_eacute)->keycode;
  std::uint32_t cp = 0x4e00;
  while (keymap.place(0x1000000 + cp, {held})->keymapChanged && cp < 0x4e00 + 200) {
    ++cp;
    if (!keymap.find(*keysymTyping(U'漢'))) break;  // the oldest unheld one went first
  }
  EXPECT_FALSE(keymap.find(*keysymTyping(U'漢')));
  EXPECT_TRUE(keymap.find(XKB_KEY_eacute));
  EXPECT_EQ(typedBy(keymap.text(), held, 0), std::vector<std::uint32_t>{XKB_KEY_eacute});
  EXPECT_LE(cp - 0x4e00, keymap.spareKeys());
}

// A text about to be typed gets keys for all its characters in one new keymap, as many as
// there are spare keys; those already with keys, and the US keyboard's, need none.
TEST(VirtualKeymapTest, ATextsCharactersAreGivenKeysInOneKeymap) {
  VirtualKeymap keymap;
  const std::vector<std::uint32_t> few = {XKB_KEY_a, XKB_KEY_eacute, *keysymTyping(U'漢'),
                                          *keysymTyping(U'字'), XKB_KEY_eacute};
  EXPECT_TRUE(keymap.prepare(few, {}));
  for (const std::uint32_t keysym : few) {
    const auto placed = keymap.place(keysym, {});
    ASSERT_TRUE(placed);
    EXPECT_FALSE(placed->keymapChanged);
    EXPECT_EQ(typedBy(keymap.text(), placed->key.keycode, placed->key.mods),
              std::vector<std::uint32_t>{keysym});
  }
  EXPECT_FALSE(keymap.prepare(few, {}));

  // More than there are spare keys: the first ones get them, and those of the text before
  // are not taken back for later ones of the same text.
  std::vector<std::uint32_t> many;
  for (std::uint32_t cp = 0x4e00; cp < 0x4e00 + keymap.spareKeys() + 5; ++cp) {
    many.push_back(0x1000000 + cp);
  }
  EXPECT_TRUE(keymap.prepare(many, {}));
  for (std::size_t i = 0; i < many.size(); ++i) {
    EXPECT_EQ(keymap.find(many[i]).has_value(), i < keymap.spareKeys()) << i;
  }
}

class WlrootsSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(witness_);
    env_.set("WAYLAND_DISPLAY", valueOf(sway_.environment(), "WAYLAND_DISPLAY"));
    env_.set("XDG_RUNTIME_DIR", valueOf(sway_.environment(), "XDG_RUNTIME_DIR"));
  }

  // The session has made the seat's pointer and keyboard: the witness has them once the first
  // input came (it says "enter" and "focus").
  void readyInput() {
    screen_.mouse(MouseEventType::kMoved, {100, 100});
    ASSERT_TRUE(seen(*witness_, {{"event", "enter"}})) << printed(*witness_);
    screen_.key("escape", 1);
    ASSERT_TRUE(seen(*witness_, {{"event", "focus"}, {"focused", true}})) << printed(*witness_);
    witness_->clear();
  }

  SwayDesktop sway_;
  std::unique_ptr<TestWindow> witness_ = sway_.witness();
  testing::ScopedEnv env_;
  RemoteSessions sessions_{startWlrootsSession};
  WlrootsKeymap keymap_;
  RemoteDisplay display_{sessions_, keymap_, std::chrono::steady_clock::now};
  Screen screen_{display_, RealSleeper::shared(), DesktopSession::wayland};
};

TEST_F(WlrootsSessionTest, ScreenshotShowsTheWitnessAndEveryClickLandsOnItsPoint) {
  EXPECT_TRUE(wlrootsProtocolsOffered());
  const auto session = sessions_.session();
  EXPECT_TRUE(session->hasKeyboard() && session->hasPointer());
  const auto frame = display_.frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ((std::array{frame->x, frame->y, frame->width, frame->height}),
            (std::array{0.0, 0.0, double(SwayDesktop::kWidth), double(SwayDesktop::kHeight)}));

  // Twice: the second capture reuses the first one's buffer and shows the same.
  for (int shot = 0; shot < 2; ++shot) {
    SCOPED_TRACE(shot);
    const Pixels* pixels = display_.grab();
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pixels->width, SwayDesktop::kWidth);
    ASSERT_EQ(pixels->height, SwayDesktop::kHeight);
    const auto colourAt = [&](int x, int y) {
      const std::uint8_t* p = pixels->bytes() + std::size_t(y) * pixels->stride + x * 4;
      return std::array{p[2] > 128 ? 1 : 0, p[1] > 128 ? 1 : 0, p[0] > 128 ? 1 : 0};
    };
    // Red, green / blue, white; near the corners too, so rows are neither flipped nor shifted.
    EXPECT_EQ(colourAt(480, 270), (std::array{1, 0, 0}));
    EXPECT_EQ(colourAt(5, 5), (std::array{1, 0, 0}));
    EXPECT_EQ(colourAt(1440, 270), (std::array{0, 1, 0}));
    EXPECT_EQ(colourAt(1914, 5), (std::array{0, 1, 0}));
    EXPECT_EQ(colourAt(480, 810), (std::array{0, 0, 1}));
    EXPECT_EQ(colourAt(5, 1074), (std::array{0, 0, 1}));
    EXPECT_EQ(colourAt(1200, 810), (std::array{1, 1, 1}));
  }

  readyInput();
  TestWindow& w = *witness_;
  struct Click {
    const char* kind;
    Point at;
    int button;  // Screen's: 0 left, 1 right, 2 middle
    int count;
    int reported;  // the witness's button number
  };
  for (const Click& c :
       {Click{"left", {1500, 150}, 0, 1, 1}, Click{"right", {1800, 300}, 1, 1, 3},
        Click{"middle", {150, 1000}, 2, 1, 2}, Click{"double", {1401, 703}, 0, 2, 1},
        Click{"triple", {1603, 801}, 0, 3, 1}, Click{"corner", {0, 0}, 0, 1, 1},
        Click{"beyond", {5000, -20}, 0, 1, 1}}) {
    SCOPED_TRACE(c.kind);
    w.clear();
    screen_.click(c.at, c.button, c.count);
    EXPECT_TRUE(seen(w, {{"event", "release"}, {"button", c.reported}}, c.count)) << printed(w);
    const auto presses = eventsLike(w, {{"event", "press"}});
    EXPECT_EQ(presses.size(), std::size_t(c.count)) << printed(w);
    // Points beyond the screen are clamped inside it.
    const double x = std::clamp(c.at.x, 0.0, SwayDesktop::kWidth - 1.0);
    const double y = std::clamp(c.at.y, 0.0, SwayDesktop::kHeight - 1.0);
    for (const Json& e : presses) {
      EXPECT_EQ(e["button"], c.reported);
      EXPECT_EQ(e["x"], x);
      EXPECT_EQ(e["y"], y);
    }
  }
}

TEST_F(WlrootsSessionTest, DragsAndWheelStepsReachTheWindow) {
  readyInput();
  TestWindow& w = *witness_;
  screen_.mouse(MouseEventType::kLeftDown, {1400, 200});
  screen_.mouse(MouseEventType::kLeftDragged, {1600, 450});
  screen_.mouse(MouseEventType::kLeftDragged, {1800, 700});
  screen_.mouse(MouseEventType::kLeftUp, {1800, 700});
  ASSERT_TRUE(seen(w, {{"event", "release"}, {"button", 1}})) << printed(w);
  const auto press = eventsLike(w, {{"event", "press"}});
  const auto release = eventsLike(w, {{"event", "release"}});
  ASSERT_EQ(press.size(), 1u) << printed(w);
  EXPECT_EQ((std::array{press[0]["x"], press[0]["y"]}), (std::array{Json(1400), Json(200)}));
  EXPECT_EQ((std::array{release[0]["x"], release[0]["y"]}), (std::array{Json(1800), Json(700)}));

  // Each wheel step is one step for the window. GTK 3 on Wayland names a horizontal wheel
  // step the other way round (a step to the right, positive in the protocol, is its "left"),
  // so the witness reports the horizontal ones swapped.
  w.clear();
  struct Steps {
    const char* direction;
    int count;
    const char* reported;
  };
  const Steps steps[] = {
      {"down", 3, "down"}, {"up", 2, "up"}, {"left", 1, "right"}, {"right", 4, "left"}};
  for (const Steps& s : steps) screen_.scroll({1500, 500}, s.direction, s.count);
  for (const Steps& s : steps) {
    EXPECT_TRUE(seen(w, {{"event", "scroll"}, {"direction", s.reported}}, s.count))
        << s.direction << printed(w);
  }
  for (const Steps& s : steps) {
    EXPECT_EQ(eventsLike(w, {{"event", "scroll"}, {"direction", s.reported}}).size(),
              std::size_t(s.count))
        << s.direction << printed(w);
  }
}

TEST_F(WlrootsSessionTest, KeyCombinationsAndAnyTextArriveExactly) {
  readyInput();
  TestWindow& w = *witness_;

  struct Combination {
    const char* keys;
    const char* character;
    const char* state;
  };
  for (const Combination& c :
       {Combination{"ctrl+l", "l", "c"}, Combination{"shift+a", "A", "s"},
        Combination{"ctrl+shift+z", "Z", "cs"}, Combination{"alt+x", "x", "a"}}) {
    SCOPED_TRACE(c.keys);
    w.clear();
    screen_.key(c.keys, 1);
    EXPECT_TRUE(seen(w, {{"event", "key"}, {"char", c.character}, {"state", c.state}}))
        << printed(w);
  }
  // The modifiers were let go: a plain key has none.
  w.clear();
  screen_.key("BackSpace", 1);
  screen_.key("b", 1);
  EXPECT_TRUE(seen(w, {{"event", "key"}, {"char", "b"}, {"state", ""}})) << printed(w);

  // Mixed scripts, then more characters the US keyboard lacks than there are spare keys: the
  // keys are reused and every character still arrives as itself.
  w.clear();
  screen_.key("ctrl+a", 1);
  screen_.key("BackSpace", 1);
  ASSERT_TRUE(seen(w, {{"event", "text"}, {"text", ""}})) << printed(w);
  const std::string text = "Hi, there! héllo Ünïcödé 漢字 🙂 ~`|\\\"'<>?";
  screen_.type(text);
  EXPECT_TRUE(seen(w, {{"event", "text"}, {"text", text}})) << printed(w);
  std::string many;
  for (char32_t c = U'一'; c < U'一' + VirtualKeymap::kMaxBound + 16; ++c) {
    utf8proc_uint8_t bytes[4];
    many.append(reinterpret_cast<const char*>(bytes),
                std::size_t(utf8proc_encode_char(utf8proc_int32_t(c), bytes)));
  }
  screen_.type(many);
  EXPECT_TRUE(seen(w, {{"event", "text"}, {"text", text + many}})) << printed(w);
}

// A key pressed is let go: the window sees its release, and no repeat of it.
TEST_F(WlrootsSessionTest, EveryKeyIsLetGoAndNothingRepeats) {
  readyInput();
  TestWindow& w = *witness_;
  struct Case {
    const char* keys;
    const char* character;
  };
  for (const Case& c : {Case{"q", "q"}, Case{"shift+w", "W"}, Case{"ctrl+e", "e"}}) {
    SCOPED_TRACE(c.keys);
    w.clear();
    screen_.key(c.keys, 1);
    ASSERT_TRUE(seen(w, {{"event", "keyup"}, {"char", c.character}})) << printed(w);
    EXPECT_EQ(seenCount(w, {{"event", "key"}, {"char", c.character}}), 1) << printed(w);
  }
}

// Whatever the agent holds down is let go when an action fails part-way (the dispatcher asks
// the display) and when the session ends (the process quits).
TEST_F(WlrootsSessionTest, HeldButtonsAndKeysAreLetGoOnFailureAndAtTheEnd) {
  readyInput();
  TestWindow& w = *witness_;
  struct Case {
    const char* name;
    std::function<void()> letGo;
  };
  const Case cases[] = {
      {"a failed action", [&] { display_.releaseHeld(); }},
      {"the session's end", [&] { sessions_.finish(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.clear();
    screen_.mouse(MouseEventType::kLeftDown, {700, 300});
    display_.postKey({XKB_KEY_Shift_L, true});
    display_.postKey({XKB_KEY_x, true});
    ASSERT_TRUE(seen(w, {{"event", "key"}, {"char", "X"}})) << printed(w);
    ASSERT_TRUE(seen(w, {{"event", "press"}, {"button", 1}})) << printed(w);
    c.letGo();
    EXPECT_TRUE(seen(w, {{"event", "release"}, {"button", 1}})) << printed(w);
    EXPECT_TRUE(seen(w, {{"event", "keyup"}, {"keyval", XKB_KEY_Shift_L}})) << printed(w);
    // X or x, as Shift went first or not.
    EXPECT_TRUE(seen(w, {{"event", "keyup"}, {"keyval", XKB_KEY_X}}) ||
                seen(w, {{"event", "keyup"}, {"keyval", XKB_KEY_x}}))
        << printed(w);
    EXPECT_EQ(eventsLike(w, {{"event", "key"}, {"char", "X"}}).size(), 1u) << printed(w);
  }
  // After its end, the session takes no more input: the next action starts another.
  const auto ended = sessions_.existing();
  EXPECT_EQ(ended, nullptr);
}

// On a seat without a keyboard or pointer of its own, a fresh session's first key and first
// click arrive: ten sessions in turn each type one character and click once, half of them
// clicking first, and the window has every character and every click.
TEST_F(WlrootsSessionTest, TheFirstKeyAndClickOfEveryFreshSessionArrive) {
  TestWindow& w = *witness_;
  std::string typed;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("session " + std::to_string(i));
    RemoteSessions sessions{startWlrootsSession};
    WlrootsKeymap keymap;
    RemoteDisplay display{sessions, keymap, std::chrono::steady_clock::now};
    Screen screen{display, RealSleeper::shared(), DesktopSession::wayland};
    const char c = char('a' + i);
    const Point at{100.0 + 50 * i, 200};
    const auto type = [&] {
      screen.type(std::string(1, c));
      typed += c;
      EXPECT_TRUE(seen(w, {{"event", "text"}, {"text", typed}})) << printed(w);
      if (!seenCount(w, {{"event", "text"}, {"text", typed}})) typed.pop_back();
    };
    const auto click = [&] {
      screen.click(at, 0);
      EXPECT_TRUE(seen(w, {{"event", "release"}, {"x", at.x}, {"y", at.y}})) << printed(w);
    };
    if (i % 2 == 0) {
      click();
      type();
    } else {
      type();
      click();
    }
  }
}

TEST_F(WlrootsSessionTest, TheCompositorGoingAwayEndsTheSessionWithAnError) {
  const auto session = sessions_.session();
  ASSERT_NE(display_.grab(), nullptr);
  sway_.stop();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!session->ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(session->ended());
  // Each says that the display is gone, which no permission brings back.
  const auto fails = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const Error& e) {
      return e.code() == 10 && e.message().rfind("The display is gone (", 0) == 0;
    }
    return false;
  };
  EXPECT_TRUE(fails([&] { session->input().pointerMotionAbsolute({10, 10}); }));
  EXPECT_TRUE(fails([&] { session->input().pointerButton(BTN_LEFT, true); }));
  EXPECT_TRUE(fails([&] { session->input().pointerAxisDiscrete(0, 1); }));
  EXPECT_TRUE(fails([&] { session->input().keyboardKeysym(XKB_KEY_a, true); }));
  EXPECT_TRUE(fails([&] { session->frames()->frameAfter(std::chrono::steady_clock::now(), 1s); }));
  // No compositor any more: no new session, and the agent's calls fail or report nothing.
  EXPECT_FALSE(wlrootsProtocolsOffered());
  EXPECT_TRUE(fails([] { startWlrootsSession(); }));
  EXPECT_TRUE(fails([&] { screen_.capture(std::nullopt); }));
  EXPECT_TRUE(fails([&] { screen_.click({10, 10}, 0); }));
}

// `tolvin doctor --json`'s screen-capture check, run in this desktop's environment.
Json doctorsScreenCheck(const SwayDesktop& sway, const std::filesystem::path& config) {
  std::string out;
  auto run =
      Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
                         .args = {"doctor", "--json"},
                         .environment = environmentWith(
                             {{"WAYLAND_DISPLAY", valueOf(sway.environment(), "WAYLAND_DISPLAY")},
                              {"XDG_RUNTIME_DIR", valueOf(sway.environment(), "XDG_RUNTIME_DIR")},
                              {"XDG_SESSION_TYPE", "wayland"},
                              {"XDG_CONFIG_HOME", config.string()},
                              {"TOLVIN_TEST_PROFILE", "1"}},
                             {"DISPLAY"}),
                         .onOutput = [&](std::string_view s) { out += s; }});
  const auto status = run->waitFor(60s);  // bounded checks: seconds on a busy machine
  run->waitForOutput(5s);
  if (!status) return nullptr;
  const Json report = Json::parse(out, nullptr, false);
  if (!report.is_object()) return nullptr;
  for (const auto& check : report["checks"]) {
    if (check["check"] == "screen-capture") return check;
  }
  return nullptr;
}

// A computer whose monitors are all off: the session starts, its screenshots and clicks fail
// saying what is wrong, and `tolvin doctor` says the same words; once a monitor is plugged in,
// the same session sees it and clicks on it, and doctor names it.
TEST(WlrootsWithoutOutputTest, TheAgentAndDoctorSayWhatIsWrongUntilAnOutputComes) {
  SwayDesktop sway({.outputs = 0});
  testing::TempDir config;
  testing::ScopedEnv env;
  env.set("WAYLAND_DISPLAY", valueOf(sway.environment(), "WAYLAND_DISPLAY"));
  env.set("XDG_RUNTIME_DIR", valueOf(sway.environment(), "XDG_RUNTIME_DIR"));
  RemoteSessions sessions{startWlrootsSession};
  WlrootsKeymap keymap;
  RemoteDisplay display{sessions, keymap, std::chrono::steady_clock::now};
  Screen screen{display, RealSleeper::shared(), DesktopSession::wayland};

  const WlrootsReadiness none = wlrootsReadiness();
  EXPECT_TRUE(none.protocols);
  EXPECT_FALSE(none.output);
  EXPECT_NE(none.noOutput.find("no output turned on"), std::string::npos) << none.noOutput;
  const auto message = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const Error& e) {
      return e.message();
    }
    return std::string("(nothing thrown)");
  };
  EXPECT_EQ(message([&] { screen.capture(std::nullopt); }), none.noOutput);
  EXPECT_EQ(message([&] { screen.click({10, 10}, 0); }), none.noOutput);
  const Json check = doctorsScreenCheck(sway, config.path());
  EXPECT_EQ(check["ok"], false) << check.dump();
  EXPECT_EQ(check["text"], "Screen sharing: " + none.noOutput) << check.dump();

  const std::string plugged = sway.createOutput();
  const auto witness = sway.witness(plugged);
  ASSERT_TRUE(witness);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  Screen::Picture picture;
  while (picture.width == 0 && std::chrono::steady_clock::now() < deadline) {
    try {
      picture = screen.capture(std::nullopt);
    } catch (const Error&) {
      std::this_thread::sleep_for(20ms);  // until the session has heard of the output
    }
  }
  EXPECT_EQ(picture.width, 1280);
  screen.click({400, 300}, 0);
  EXPECT_TRUE(seen(*witness, {{"event", "release"}, {"at", {400.0, 300.0}}})) << printed(*witness);
  const Json back = doctorsScreenCheck(sway, config.path());
  EXPECT_EQ(back["ok"], true) << back.dump();
  EXPECT_NE(back["text"].get<std::string>().find(plugged + ", "), std::string::npos) << back.dump();
}

}  // namespace
}  // namespace tolvin
