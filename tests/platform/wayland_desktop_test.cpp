// The Wayland backend over a fake remote-control session: what each action sends, when a
// session is started, what the permissions report, and which frame a screenshot shows.
#include "platform/linux/wayland_desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/screen.h"
#include "core/error.h"
#include "fakes/fake_remote_session.h"
#include "fakes/fake_sleeper.h"
#include "platform/display_errors.h"
#include "support/thrown_error.h"
#include "support/xkb_keymap_text.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesktopKeymap;
using testing::FakeRemoteSession;
using Lines = std::vector<std::string>;
using T = MouseEventType;

// A keysym no key has, sent before a session's first key: a desktop may give its seat a
// keyboard, and so its windows keys and a keymap to check a text against, only once one came.
const std::string kWake[] = {"keysym 0xffffff down", "keysym 0xffffff up"};

constexpr std::uint64_t kShift = kShiftFlag, kCtrl = kControlFlag, kAlt = kOptionFlag,
                        kSuper = kCommandFlag;

class WaylandDesktopTest : public ::testing::Test {
 protected:
  std::unique_ptr<RemoteSession> start() {
    ++starts_;
    if (refusal_) throw tolvinError(1, *refusal_);
    if (gone_) throw *gone_;
    auto made = std::make_unique<FakeRemoteSession>();
    made->keyboard = keyboard_;
    made->stream = stream_;
    session_ = made.get();
    return made;
  }
  std::unique_ptr<DesktopKeymap> makeKeymap() {
    auto keymap = std::make_unique<FakeDesktopKeymap>();
    keymap_ = keymap.get();
    return keymap;
  }
  Lines calls() const { return session_ ? session_->in.calls : Lines{}; }

  int starts_ = 0;
  std::optional<std::string> refusal_;
  std::optional<Error> gone_;  // the compositor is not there
  bool keyboard_ = true, stream_ = true;
  FakeRemoteSession* session_ = nullptr;  // the last one started; the desktop owns it
  FakeDesktopKeymap* keymap_ = nullptr;
  std::chrono::steady_clock::time_point now_{100s};
  WaylandDesktop desktop_{[this] { return start(); }, makeKeymap(), [this] { return now_; }};
  Display& display_ = desktop_.display();
  Permissions& permissions_ = desktop_.permissions();
  testing::FakeSleeper sleeper_;
  Screen screen_{display_, sleeper_, DesktopSession::wayland};
};

TEST_F(WaylandDesktopTest, MouseEventsBecomeAbsoluteMotionAndEvdevButtons) {
  struct Case {
    const char* name;
    std::vector<MouseEvent> events;
    Lines sent;
  };
  const Case cases[] = {
      {"move", {{T::kMoved, {10, 20}}}, {"move 10,20"}},
      {"left down, fractional point",
       {{T::kLeftDown, {10.5, 20.25}}},
       {"move 10.5,20.25", "button 272 down"}},
      {"right up", {{T::kRightUp, {1, 2}, 1}}, {"move 1,2", "button 273 up"}},
      {"middle down", {{T::kOtherDown, {1, 2}, 2}}, {"move 1,2", "button 274 down"}},
      {"shift and super held around the button (the session's first keys: its keyboard woken)",
       {{T::kLeftDown, {5, 6}, 0, 1, kShift | kSuper}},
       {"move 5,6", kWake[0], kWake[1], "keysym 0xffe1 down", "keysym 0xffeb down",
        "button 272 down", "keysym 0xffe1 up", "keysym 0xffeb up"}},
      {"drag: moves with the button held",
       {{T::kLeftDown, {1, 1}}, {T::kLeftDragged, {50, 60}}, {T::kLeftUp, {50, 60}}},
       {"move 1,1", "button 272 down", "move 50,60", "move 50,60", "button 272 up"}},
      {"a point no screen has", {{T::kLeftDown, {std::nan(""), 3}}}, {}},
  };
  for (const auto& c : cases) {
    if (session_) session_->in.calls.clear();
    for (const auto& e : c.events) display_.postMouse(e);
    EXPECT_EQ(calls(), c.sent) << c.name;
  }
}

TEST_F(WaylandDesktopTest, ClicksRepeatPressAndReleaseAsOnX11) {
  screen_.click({30, 40}, 0, 2);
  EXPECT_EQ(calls(),
            (Lines{"move 30,40", "move 30,40", "button 272 down", "move 30,40", "button 272 up",
                   "move 30,40", "button 272 down", "move 30,40", "button 272 up"}));
  session_->in.calls.clear();
  screen_.click({1, 2}, 1, 1, kCtrl);
  EXPECT_EQ(calls(), (Lines{"move 1,2", "move 1,2", kWake[0], kWake[1], "keysym 0xffe3 down",
                            "button 273 down", "keysym 0xffe3 up", "move 1,2", "keysym 0xffe3 down",
                            "button 273 up", "keysym 0xffe3 up"}));
}

TEST_F(WaylandDesktopTest, KeysArePressedInsideTheirModifiers) {
  display_.postKey({0x61, true, kCtrl | kShift | kAlt | kSuper});
  display_.postKey({0x61, false, kCtrl | kShift | kAlt | kSuper});
  EXPECT_EQ(calls(), (Lines{kWake[0], kWake[1], "keysym 0xffe1 down", "keysym 0xffe3 down",
                            "keysym 0xffe9 down", "keysym 0xffeb down", "keysym 0x61 down",
                            "keysym 0x61 up", "keysym 0xffe1 up", "keysym 0xffe3 up",
                            "keysym 0xffe9 up", "keysym 0xffeb up"}));
  session_->in.calls.clear();
  screen_.key("Return", 2);
  EXPECT_EQ(calls(), (Lines{"keysym 0xff0d down", "keysym 0xff0d up", "keysym 0xff0d down",
                            "keysym 0xff0d up"}));
}

TEST_F(WaylandDesktopTest, ScrollLinesBecomeDiscreteStepsDownOrRightPositive) {
  struct Case {
    int vertical, horizontal;
    Lines sent;
  };
  const Case cases[] = {
      {3, 0, {"axis 0 -1"}},  // up
      {-9, 0, {"axis 0 3"}},  // down, three steps
      {0, 6, {"axis 1 -2"}},  // left
      {0, -1, {"axis 1 1"}},  // less than a step is still one
      {3, -3, {"axis 0 -1", "axis 1 1"}},
      {-3000, 0, {"axis 0 1000"}},
  };
  for (const auto& c : cases) {
    if (session_) session_->in.calls.clear();
    display_.postScroll(c.vertical, c.horizontal);
    EXPECT_EQ(calls(), c.sent) << c.vertical << " " << c.horizontal;
  }
  session_->in.calls.clear();
  screen_.scroll({7, 8}, "down", 2);
  EXPECT_EQ(calls(), (Lines{"move 7,8", "axis 0 2"}));
}

TEST_F(WaylandDesktopTest, TextIsTypedAsTheKeysymsOfItsCharacters) {
  keymap_->keysyms = {0x61, 0xe9, 0x20ac, 0xff0d, 0xff09, 0x100263a};
  screen_.type("a\u00e9\u20ac\n\t\u263a");
  EXPECT_EQ(calls(),
            (Lines{kWake[0], kWake[1], "keysym 0x61 down", "keysym 0x61 up", "keysym 0xe9 down",
                   "keysym 0xe9 up", "keysym 0x20ac down", "keysym 0x20ac up", "keysym 0xff0d down",
                   "keysym 0xff0d up", "keysym 0xff09 down", "keysym 0xff09 up",
                   "keysym 0x100263a down", "keysym 0x100263a up"}));
  // Told beforehand, in the order they are typed (the wake-up keysym is no text).
  ASSERT_FALSE(session_->in.coming.empty());
  std::vector<std::uint32_t> told;
  for (const auto& part : session_->in.coming) told.insert(told.end(), part.begin(), part.end());
  EXPECT_EQ(told, (std::vector<std::uint32_t>{0x61, 0xe9, 0x20ac, 0xff0d, 0xff09, 0x100263a}));
}

TEST_F(WaylandDesktopTest, TextWithACharacterTheDesktopCannotTypeFailsBeforeTypingAnything) {
  keymap_->keysyms = {0x61, 0x62};
  try {
    screen_.type("ab\u00e9b");
    FAIL() << "typed";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 8);
    EXPECT_NE(e.message().find("\"\u00e9\" (U+00E9)"), std::string::npos) << e.message();
    EXPECT_EQ(e.messageWithoutInput(),
              "This desktop's keyboard layout cannot type \u2026, so nothing was typed.");
  }
  ASSERT_NE(session_, nullptr);
  EXPECT_EQ(calls(), (Lines{kWake[0], kWake[1]}));
  session_->in.calls.clear();

  // The next text is checked afresh.
  screen_.type("ba");
  EXPECT_EQ(calls(),
            (Lines{"keysym 0x62 down", "keysym 0x62 up", "keysym 0x61 down", "keysym 0x61 up"}));
}

// Text goes as the keys of the desktop's keymap, by their input event codes, each inside its
// level's modifiers. The person may have left Caps Lock on, which the portal does not tell:
// letters are typed with it held down, in the case that types them with its lock on, and it is
// pressed once more after, which leaves the lock as it was.
TEST_F(WaylandDesktopTest, TextIsTypedByKeysAlikeWhateverCapsLockAndTheLockIsLeftAsItWas) {
  constexpr int kSpace = 57;
  const auto tap = [](int key) {
    return Lines{"key " + std::to_string(key) + " down", "key " + std::to_string(key) + " up"};
  };
  const auto shifted = [](int key) {
    return Lines{"key 42 down", "key " + std::to_string(key) + " down",
                 "key " + std::to_string(key) + " up", "key 42 up"};
  };
  struct Case {
    const char* layout;
    std::string text;
    std::vector<Lines> sent;
    bool held;
  };
  const Case cases[] = {
      // Under Caps Lock held, "H" is its key alone and "i" its key with Shift.
      {"us",
       "Hi you",
       {tap(35), shifted(23), tap(kSpace), shifted(21), shifted(24), shifted(22)},
       true},
      {"us",
       "12 + 3!",
       {tap(2), tap(3), tap(kSpace), shifted(13), tap(kSpace), tap(4), shifted(2)},
       false},
      // French digits are Shift's, "$" its own key, "<" and ">" the key by the left Shift.
      {"fr", "1$<>", {shifted(2), tap(27), tap(86), shifted(86)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    keymap_->text = testing::keymapText(c.layout);
    ASSERT_FALSE(keymap_->text->empty());
    if (session_) session_->in.calls.clear();
    screen_.type(c.text);
    Lines want;
    if (calls().size() > 1 && calls()[0] == kWake[0]) want = {kWake[0], kWake[1]};
    if (c.held) want.push_back("key 58 down");
    for (const Lines& character : c.sent)
      want.insert(want.end(), character.begin(), character.end());
    if (c.held) want.insert(want.end(), {"key 58 up", "key 58 down", "key 58 up"});
    EXPECT_EQ(calls(), want);
  }
}

// A key combination's key is the one that carries its symbol in the first layout that has
// it, by keycode, inside its level's modifiers, where every layout that has the symbol has it
// on that key: as desktop shortcuts take it, whichever layout is in use. Its named modifiers are
// keys too, as are keys without Ctrl, Alt or Super where they type alike in every layout, with
// Caps Lock held where the person may have left it on (a letter, or Shift and a letter: its
// capital). Otherwise the key is refused before anything is pressed; only where the keymap
// cannot be read does the keysym go.
TEST_F(WaylandDesktopTest, KeyCombinationsPressTheKeyOfTheFirstLayoutThatHasTheSymbol) {
  struct Case {
    const char* layout;  // none: the keymap cannot be read
    const char* keys;
    Lines sent;
    const char* refused = nullptr;  // part of the message, where nothing is sent
  };
  const Case cases[] = {
      {"us,ru", "ctrl+c", {"key 29 down", "key 46 down", "key 46 up", "key 29 up"}},
      {"ru,us", "ctrl+c", {"key 29 down", "key 46 down", "key 46 up", "key 29 up"}},
      {"fr", "ctrl+z", {"key 29 down", "key 17 down", "key 17 up", "key 29 up"}},
      {"us",
       "ctrl+shift+t",
       {"key 42 down", "key 29 down", "key 20 down", "key 20 up", "key 42 up", "key 29 up"}},
      {"us",
       "super+alt+Return",
       {"key 56 down", "key 125 down", "key 28 down", "key 28 up", "key 56 up", "key 125 up"}},
      {"us", "Return", {"key 28 down", "key 28 up"}},
      {"us,ru", "Return", {"key 28 down", "key 28 up"}},
      {"us,fr", "F1", {"key 59 down", "key 59 up"}},
      // Under Caps Lock held, "a" is its key with Shift, "A" its key alone.
      {"us",
       "a",
       {"key 58 down", "key 42 down", "key 30 down", "key 30 up", "key 42 up", "key 58 up",
        "key 58 down", "key 58 up"}},
      {"us",
       "shift+a",
       {"key 58 down", "key 30 down", "key 30 up", "key 58 up", "key 58 down", "key 58 up"}},
      {"fr",
       "a",
       {"key 58 down", "key 42 down", "key 16 down", "key 16 up", "key 42 up", "key 58 up",
        "key 58 down", "key 58 up"}},
      // Shift with a key Caps Lock leaves alone is Shift held.
      {"us", "shift+1", {"key 42 down", "key 2 down", "key 2 up", "key 42 up"}},
      // US's "z" key is French's "w": with French switched on, ctrl+w.
      {"us,fr", "ctrl+z", {}, "on different keys"},
      {"us,fr",
       "ctrl+shift+t",
       {"key 42 down", "key 29 down", "key 20 down", "key 20 up", "key 42 up", "key 29 up"}},
      // Its key types "ф" with Russian switched on, and mutter drops the keysym there.
      {"us,ru", "a", {}, "do not all type \"a\" (U+0061) on the same key"},
      {"ru", "alt+f", {}, "has no key for \"f\" (U+0066)"},
      {nullptr,
       "ctrl+c",
       {"keysym 0xffe3 down", "keysym 0x63 down", "keysym 0x63 up", "keysym 0xffe3 up"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout ? c.layout : "no keymap") + " " + c.keys);
    if (c.layout) {
      keymap_->text = testing::keymapText(c.layout);
    } else {
      keymap_->text.reset();
    }
    if (session_) session_->in.calls.clear();
    try {
      screen_.key(c.keys, 1);
      EXPECT_EQ(c.refused, nullptr) << "pressed";
    } catch (const Error& e) {
      ASSERT_NE(c.refused, nullptr) << e.message();
      EXPECT_EQ(e.code(), 8);
      EXPECT_NE(e.message().find(c.refused), std::string::npos) << e.message();
    }
    Lines sent = calls();
    if (sent.size() > 1 && sent[0] == kWake[0]) sent.erase(sent.begin(), sent.begin() + 2);
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(WaylandDesktopTest, TextTheLayoutCannotTypeOrNotAlikeWhateverTheLocksIsRefusedFirst) {
  struct Case {
    const char* layout;
    std::string text;
    std::string said;
  };
  const Case cases[] = {
      {"us", "caf\u00e9", "cannot type \"\u00e9\" (U+00E9), so nothing was typed."},
      {"fr", "caf\u00e9",
       "cannot type \"\u00e9\" (U+00E9) whatever Caps Lock: its key types another character "
       "while the lock is on, left on or held, and the desktop does not tell whether it is on"},
      {"us,ru", "ab",
       "cannot type \"a\" (U+0061) the same in each of its layouts, and the desktop does not "
       "tell which is in use, so nothing was typed."},
      {"de", "Stra\u00dfe",
       "cannot type \"\u00df\" (U+00DF) whatever Caps Lock: its key types another character "
       "while the lock is on, left on or held, and the desktop does not tell whether it is on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    keymap_->text = testing::keymapText(c.layout);
    if (session_) session_->in.calls.clear();
    try {
      screen_.type(c.text);
      FAIL() << "typed";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), 8);
      EXPECT_NE(e.message().find(c.said), std::string::npos) << e.message();
    }
    for (const auto& line : calls()) EXPECT_TRUE(line == kWake[0] || line == kWake[1]) << line;
  }
}

// The session ends while the text is typed with Caps Lock held: the rest fails, and giving the
// lock back throws nothing (the desktop let go of the session's keys).
TEST_F(WaylandDesktopTest, ASessionEndingWhileCapsLockIsHeldFailsOnlyTheText) {
  keymap_->text = testing::keymapText("us");
  desktop_.actionPermissions().hasInputAccess();
  display_.beginText("ab");
  display_.postText("a");
  session_->end();
  EXPECT_THROW(display_.postText("b"), Error);
  EXPECT_NO_THROW(display_.endText());
}

// A session's first key of any kind (a key, a text, a click's modifier) comes once its keyboard
// was woken and the desktop's windows have it; the session's later keys do not wait.
TEST_F(WaylandDesktopTest, TheKeyboardIsWokenAndAwaitedOnlyBeforeTheSessionsFirstKey) {
  keymap_->keysyms = {0x61};
  keymap_->awaited = [this] { session_->in.calls.push_back("awaited"); };
  const Lines woken = {kWake[0], kWake[1], "awaited"};
  const std::function<void()> firstKeys[] = {
      [&] { screen_.key("a", 1); },
      [&] { screen_.type("a"); },
      [&] {
        screen_.click({1, 2}, 0, 1, kCtrl);
      },
  };
  for (const auto& first : firstKeys) {
    if (session_) session_->end();
    desktop_.actionPermissions().hasInputAccess();  // the next action, in a new session
    first();
    // Woken and awaited right before the first keysym, and only then.
    const Lines sent = calls();
    const auto key = std::find_if(sent.begin(), sent.end(), [](const std::string& line) {
      return line.rfind("keysym", 0) == 0;
    });
    ASSERT_GE(sent.end() - key, 4);
    EXPECT_EQ(Lines(key, key + 3), woken) << ::testing::PrintToString(sent);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "awaited"), 1);
    session_->in.calls.clear();
    screen_.key("a", 1);
    screen_.type("a");
    EXPECT_EQ(calls(),
              (Lines{"keysym 0x61 down", "keysym 0x61 up", "keysym 0x61 down", "keysym 0x61 up"}));
  }
  // The pointer alone wakes nothing.
  session_->end();
  desktop_.actionPermissions().hasInputAccess();
  screen_.click({1, 2}, 0, 1, 0);
  EXPECT_EQ(calls(),
            (Lines{"move 1,2", "move 1,2", "button 272 down", "move 1,2", "button 272 up"}));
}

// A seat that still has no keyboard once the wait is over would give the keys to no window:
// the action fails before its first key, and the next one wakes and waits again.
TEST_F(WaylandDesktopTest, AKeyboardThatNeverCameFailsTheKeyBeforeItIsSent) {
  keymap_->keysyms = {0x61};
  keymap_->keyboardCame = false;
  desktop_.actionPermissions().hasInputAccess();
  for (const auto& first :
       std::vector<std::function<void()>>{[&] { screen_.key("a", 1); }, [&] { screen_.type("a"); },
                                          [&] {
                                            screen_.click({1, 2}, 0, 1, kCtrl);
                                          }}) {
    session_->in.calls.clear();
    try {
      first();
      ADD_FAILURE() << "a key was sent to a seat without a keyboard";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), 8);
      EXPECT_NE(std::string(e.what()).find("no keyboard"), std::string::npos) << e.what();
    }
    for (const std::string& call : calls()) {
      EXPECT_TRUE(call.rfind("keysym 0x61", 0) != 0 && call.rfind("button", 0) != 0) << call;
    }
  }
  keymap_->keyboardCame = true;
  session_->in.calls.clear();
  screen_.key("a", 1);
  EXPECT_EQ(calls(), (Lines{kWake[0], kWake[1], "keysym 0x61 down", "keysym 0x61 up"}));
}

TEST_F(WaylandDesktopTest, TextIsTypedWhenTheKeymapCannotBeRead) {
  keymap_->keysyms.reset();
  screen_.type("\U0001F600");
  EXPECT_EQ(calls(), (Lines{kWake[0], kWake[1], "keysym 0x101f600 down", "keysym 0x101f600 up"}));
  EXPECT_EQ(keymap_->reads, 1);
}

TEST_F(WaylandDesktopTest, ASessionStartsAtTheFirstActionThatNeedsItNotAtAPermissionCheck) {
  EXPECT_FALSE(permissions_.hasScreenAccess());
  EXPECT_FALSE(permissions_.hasInputAccess());
  EXPECT_EQ(display_.frame(), std::nullopt);
  EXPECT_EQ(display_.pointer(), (Point{0, 0}));
  EXPECT_EQ(starts_, 0);

  display_.postMouse({T::kMoved, {3, 4}});
  EXPECT_EQ(starts_, 1);
  EXPECT_TRUE(permissions_.hasScreenAccess());
  EXPECT_TRUE(permissions_.hasInputAccess());
  display_.postKey({0x61, true});
  display_.grab();
  EXPECT_EQ(starts_, 1);  // kept
}

// The agent asks before every action; the permissions window and the menu only look.
TEST_F(WaylandDesktopTest, TheAgentsCheckStartsTheSessionAndSaysWhatItGranted) {
  Permissions& agent = desktop_.actionPermissions();
  struct Case {
    const char* name;
    bool keyboard, stream;
    bool input, screen;
  };
  const Case cases[] = {
      {"everything granted", true, true, true, true},
      {"the screen without remote control", false, true, false, true},
      {"remote control without the screen", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = starts_;
    if (session_) session_->end();
    keyboard_ = c.keyboard;
    stream_ = c.stream;
    EXPECT_EQ(agent.hasInputAccess(), c.input);
    EXPECT_EQ(starts_, before + 1);
    EXPECT_EQ(agent.hasScreenAccess(), c.screen);
    EXPECT_EQ(permissions_.hasInputAccess(), c.input);
    EXPECT_EQ(starts_, before + 1);  // the live session is kept
  }
}

TEST_F(WaylandDesktopTest, TheAgentsCheckReadsARefusalAsNothingGrantedAndAsksAgainNextTime) {
  Permissions& agent = desktop_.actionPermissions();
  refusal_ = "The desktop did not allow screen sharing and remote control.";
  EXPECT_FALSE(agent.hasInputAccess());
  EXPECT_FALSE(agent.hasScreenAccess());
  EXPECT_EQ(starts_, 2);
  // The window's rows never ask.
  EXPECT_FALSE(permissions_.hasInputAccess());
  EXPECT_EQ(starts_, 2);

  refusal_.reset();
  EXPECT_TRUE(agent.hasInputAccess());
  EXPECT_EQ(starts_, 3);
}

TEST_F(WaylandDesktopTest, AnEndedSessionIsReplacedByTheNextCommand) {
  display_.postMouse({T::kMoved, {3, 4}});
  FakeRemoteSession* first = session_;
  first->end();
  // What it granted still counts, and nothing new is started to say so.
  EXPECT_TRUE(permissions_.hasInputAccess());
  EXPECT_EQ(display_.frame(), std::nullopt);
  EXPECT_EQ(starts_, 1);

  // The agent's check before the next action starts the new one.
  EXPECT_TRUE(desktop_.actionPermissions().hasInputAccess());
  display_.postMouse({T::kMoved, {5, 6}});
  EXPECT_EQ(starts_, 2);
  EXPECT_NE(session_, first);
  EXPECT_EQ(calls(), Lines{"move 5,6"});
}

// The person stopped sharing while an action typed or dragged: the rest of it fails, and the
// desktop does not ask again until the next action.
TEST_F(WaylandDesktopTest, ASessionEndingDuringAnActionFailsTheRestOfItOnly) {
  Permissions& agent = desktop_.actionPermissions();
  keymap_->keysyms = {0x61, 0x62};
  ASSERT_TRUE(agent.hasInputAccess());
  display_.beginText("ab");
  display_.postText("a");
  session_->end();
  EXPECT_THROW(display_.postText("b"), Error);
  display_.endText();
  EXPECT_THROW(display_.postMouse({T::kLeftUp, {5, 6}}), Error);
  EXPECT_EQ(starts_, 1);

  ASSERT_TRUE(agent.hasInputAccess());
  EXPECT_EQ(starts_, 2);
  display_.postMouse({T::kMoved, {7, 8}});
  EXPECT_EQ(calls(), Lines{"move 7,8"});
}

// Allowed the screen but not remote control, the person can still give it from the
// permissions window: its button asks the desktop again, once a session lacks something.
TEST_F(WaylandDesktopTest, AskingAgainReplacesASessionThatGrantedOnlyPart) {
  keyboard_ = false;
  desktop_.askDesktop();
  EXPECT_FALSE(permissions_.hasInputAccess());
  EXPECT_TRUE(desktop_.actionPermissions().hasScreenAccess());
  EXPECT_EQ(starts_, 1);  // the agent's check keeps what the person chose

  keyboard_ = true;
  desktop_.askDesktop();
  EXPECT_EQ(starts_, 2);
  EXPECT_TRUE(permissions_.hasInputAccess());
  desktop_.askDesktop();
  EXPECT_EQ(starts_, 2);  // nothing left to ask for
}

TEST_F(WaylandDesktopTest, ARefusalFailsTheActionWithItsMessageAndTheNextActionAsksAgain) {
  refusal_ = "The desktop refused.";
  try {
    display_.postMouse({T::kMoved, {3, 4}});
    FAIL() << "moved";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "The desktop refused.");
  }
  EXPECT_THROW(desktop_.askDesktop(), Error);
  EXPECT_FALSE(permissions_.hasInputAccess());
  EXPECT_EQ(starts_, 2);
  // A screenshot says what to allow.
  try {
    screen_.capture(std::nullopt);
    FAIL() << "captured";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_NE(e.message().find("allow screen sharing when Tolvin asks"), std::string::npos);
  }
  EXPECT_EQ(starts_, 3);

  refusal_.reset();
  desktop_.askDesktop();
  EXPECT_EQ(starts_, 4);
  EXPECT_TRUE(permissions_.hasInputAccess());
}

// The compositor is gone: the agent's check and a screenshot fail saying so, not as a refusal
// that sends the person to allow something in the permissions window.
TEST_F(WaylandDesktopTest, ACompositorThatIsGoneIsNoRefusal) {
  gone_ = displayGone("the Wayland compositor closed the connection");
  for (const auto& action :
       std::vector<std::function<void()>>{[&] { desktop_.actionPermissions().hasInputAccess(); },
                                          [&] { screen_.capture(std::nullopt); }}) {
    const auto error = testing::thrownError(action);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 10);
    EXPECT_EQ(error->message(),
              "The display is gone (the Wayland compositor closed the connection).");
  }
}

TEST_F(WaylandDesktopTest, PermissionsSayWhatTheSessionGranted) {
  keyboard_ = false;
  stream_ = false;
  desktop_.askDesktop();
  EXPECT_FALSE(permissions_.hasInputAccess());
  EXPECT_FALSE(permissions_.hasScreenAccess());
  EXPECT_EQ(display_.grab(), nullptr);
  EXPECT_THROW(screen_.capture(std::nullopt), Error);
}

// A desktop whose protocols need no consent (wlroots): before any session the permissions
// say whether one can start, never starting it; a live session's grant then holds.
TEST_F(WaylandDesktopTest, ADesktopThatGrantsWithoutAskingShowsWhetherItCanBeforeASession) {
  bool offered = true;
  int probes = 0;
  WaylandDesktop desktop{[this] { return start(); },
                         makeKeymap(),
                         [this] { return now_; },
                         launchHere,
                         nullptr,
                         [&] {
                           ++probes;
                           return offered;
                         }};
  Permissions& permissions = desktop.permissions();
  EXPECT_TRUE(permissions.hasScreenAccess());
  EXPECT_TRUE(permissions.hasInputAccess());
  offered = false;
  EXPECT_FALSE(permissions.hasScreenAccess());
  EXPECT_EQ(starts_, 0);
  EXPECT_EQ(probes, 3);

  keyboard_ = false;
  desktop.askDesktop();
  EXPECT_EQ(starts_, 1);
  EXPECT_TRUE(permissions.hasScreenAccess());
  EXPECT_FALSE(permissions.hasInputAccess());
  EXPECT_EQ(probes, 3);  // the live session answers
}

TEST_F(WaylandDesktopTest, AScreenshotShowsAFrameMadeAfterTheLastInput) {
  display_.postMouse({T::kMoved, {3, 4}});
  session_->source.pixels = Pixels{4, 2, 16, std::vector<std::uint8_t>(32, 7)};
  now_ += 2s;  // time passes after the input
  const Pixels* shown = display_.grab();
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(session_->source.asks.size(), 1u);
  EXPECT_EQ(session_->source.asks[0].after, std::chrono::steady_clock::time_point{100s});
  EXPECT_EQ(session_->source.asks[0].limit, RemoteDisplay::kFrameAfterInput);

  display_.postKey({0x61, true});
  display_.grab();
  EXPECT_EQ(session_->source.asks.back().after, std::chrono::steady_clock::time_point{102s});
}

// The frame lies in the desktop's memory, which goes back once the picture is made.
TEST_F(WaylandDesktopTest, AScreenshotGivesItsFrameBackOnceThePictureIsMade) {
  desktop_.askDesktop();
  session_->source.pixels = Pixels{4, 2, 16, std::vector<std::uint8_t>(32, 7)};
  const int before = session_->source.releases;
  screen_.capture(std::nullopt);
  EXPECT_EQ(session_->source.releases, before + 1);
  screen_.capture(std::vector<double>{0, 0, 2, 1});
  EXPECT_EQ(session_->source.releases, before + 2);
}

TEST_F(WaylandDesktopTest, AFreshStreamGetsLongerForItsFirstFrame) {
  desktop_.askDesktop();
  EXPECT_EQ(display_.grab(), nullptr);
  ASSERT_EQ(session_->source.asks.size(), 2u);
  EXPECT_EQ(session_->source.asks[1].limit, RemoteDisplay::kFirstFrame);
}

TEST_F(WaylandDesktopTest, PointerIsTheStreamsCursorElseTheLastPointSent) {
  display_.postMouse({T::kMoved, {30, 40}});
  EXPECT_EQ(display_.pointer(), (Point{30, 40}));
  session_->source.cursorAt = Point{31, 41};
  EXPECT_EQ(display_.pointer(), (Point{31, 41}));
}

// A desktop may tell a move of its pointer late, or not at all when nothing else on the screen
// changed: a cursor told before the last move sent is not where the pointer is.
TEST_F(WaylandDesktopTest, PointerIsTheStreamsCursorOnlyWhenToldSinceTheLastMoveSent) {
  display_.postMouse({T::kMoved, {30, 40}});
  session_->source.cursorAt = Point{5, 6};
  session_->source.cursorToldAt = now_ - 1s;
  EXPECT_EQ(display_.pointer(), (Point{30, 40}));
  EXPECT_EQ(session_->source.cursorAsks.back().since, now_);
  EXPECT_EQ(session_->source.cursorAsks.back().limit, 0ms);
  // The person moved it since.
  session_->source.cursorToldAt = now_ + 1s;
  EXPECT_EQ(display_.pointer(), (Point{5, 6}));
}

// A point off the screen moves the pointer to its edge, as the desktop does, and that edge is
// what is told afterwards.
TEST_F(WaylandDesktopTest, APointOffTheScreenIsHeldOnItsEdge) {
  desktop_.askDesktop();
  const auto frame = display_.frame();
  ASSERT_TRUE(frame);
  struct Case {
    Point sent, held;
  };
  const double right = frame->width - 1, bottom = frame->height - 1;
  for (const Case& c : {Case{{5000, -20}, {right, 0}}, Case{{-3, 7}, {0, 7}},
                        Case{{12, 90000}, {12, bottom}}, Case{{12.5, 7.25}, {12.5, 7.25}}}) {
    display_.postMouse({T::kMoved, c.sent});
    EXPECT_EQ(display_.pointer(), c.held) << c.sent.x << ", " << c.sent.y;
    char sent[64];
    std::snprintf(sent, sizeof sent, "move %g,%g", c.held.x, c.held.y);
    EXPECT_EQ(calls().back(), sent);
  }
}

// The screen's points changed since the last screenshot (mutter ends the session when a monitor
// is rescaled, and the next one shows another size): a click fails before anything is sent,
// asking for a new screenshot, after which clicks go. A next session of the same size keeps the
// screenshot's points.
TEST_F(WaylandDesktopTest, AClickAfterTheScreensPointsChangedAsksForANewScreenshot) {
  desktop_.askDesktop();
  session_->source.pixels = Pixels{4, 2, 16, std::vector<std::uint8_t>(32, 7)};
  session_->source.logical = Rect{0, 0, 1536, 864};
  screen_.capture(std::nullopt);
  session_->end();
  desktop_.actionPermissions().hasInputAccess();  // the next action's session
  try {
    screen_.click({30, 40}, 0);
    FAIL() << "clicked";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 8);
    EXPECT_NE(e.message().find("take a screenshot again"), std::string::npos) << e.message();
  }
  EXPECT_EQ(calls(), Lines{});
  session_->source.pixels = Pixels{4, 2, 16, std::vector<std::uint8_t>(32, 7)};
  screen_.capture(std::nullopt);
  screen_.click({30, 40}, 0);
  EXPECT_EQ(calls(),
            (Lines{"move 30,40", "move 30,40", "button 272 down", "move 30,40", "button 272 up"}));
  session_->end();
  desktop_.actionPermissions().hasInputAccess();
  screen_.click({30, 40}, 0);
  EXPECT_EQ(calls().size(), 5u);
}

TEST_F(WaylandDesktopTest, HiDpiStreamPixelsMapBackToLogicalPoints) {
  desktop_.askDesktop();
  // 1280 × 800 points drawn in 2560 × 1600 pixels.
  session_->source.logical = Rect{0, 0, 1280, 800};
  session_->source.pixels =
      Pixels{2560, 1600, 2560 * 4, std::vector<std::uint8_t>(2560 * 1600 * 4)};
  EXPECT_EQ(display_.frame()->width, 1280);
  const Screen::Picture picture = screen_.capture(std::nullopt);
  EXPECT_EQ(picture.width, 1280);
  // A point of the picture is a point of the stream.
  screen_.mouse(T::kMoved, screen_.point(std::vector<double>{640, 400}));
  EXPECT_EQ(calls().back(), "move 640,400");
}

}  // namespace
}  // namespace tolvin
