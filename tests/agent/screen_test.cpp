/*
 * Drives a Screen against a fake display that records input events and a fake sleeper that records
 * pauses, so exact sequences can be checked without real input or waiting. Events and pauses go
 * into separate records, so the tests show how many pauses were made and how long, but not where
 * they fell between events. Both records grow until cleared, which is why tests with several steps
 * clear them before the next expectation.
 */
#include "agent/screen.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "fakes/fake_display.h"
#include "fakes/fake_sleeper.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::FakeDisplay;
using Event = FakeDisplay::Event;
using T = MouseEventType;
using Micros = std::chrono::microseconds;

class ScreenTest : public ::testing::Test {
 protected:
  FakeDisplay display_;
  testing::FakeSleeper sleeper_;
  // Declared after the two fakes because it is built from them, and members are constructed in
  // order of declaration.
  Screen screen_{display_, sleeper_};
};

TEST_F(ScreenTest, PointsFollowTheScaleOrThePointer) {
  screen_.scale = 2.0;
  EXPECT_EQ(screen_.point(std::vector<double>{100, 50}), (Point{200, 100}));
  // Anything but exactly two coordinates falls back to the pointer's position, which the fake puts
  // at 10,20. That position is not multiplied, although the scale is still 2.
  for (const auto& c : std::vector<std::optional<std::vector<double>>>{
           std::nullopt, std::vector<double>{1}, std::vector<double>{1, 2, 3}}) {
    EXPECT_EQ(screen_.point(c), (Point{10, 20}));
  }
}

TEST_F(ScreenTest, ClicksAreDownUpPairsWithRisingClickStates) {
  const Point p{5, 6};
  // One move comes first, then a down and an up for each click. The click state rises from 1 to 2,
  // which is what marks the second pair as a double click.
  screen_.click(p, 0, 2);
  EXPECT_EQ(
      display_.events(),
      (std::vector<Event>{MouseEvent{T::kMoved, p, 0, 1, 0}, MouseEvent{T::kLeftDown, p, 0, 1, 0},
                          MouseEvent{T::kLeftUp, p, 0, 1, 0}, MouseEvent{T::kLeftDown, p, 0, 2, 0},
                          MouseEvent{T::kLeftUp, p, 0, 2, 0}}));
  EXPECT_EQ(sleeper_.pauses(), (std::vector<Micros>{60ms, 60ms}));

  display_.clear();
  screen_.click(p, 1, 1, kShiftFlag);  // the move carries no flags
  EXPECT_EQ(display_.events(), (std::vector<Event>{MouseEvent{T::kMoved, p, 0, 1, 0},
                                                   MouseEvent{T::kRightDown, p, 1, 1, kShiftFlag},
                                                   MouseEvent{T::kRightUp, p, 1, 1, kShiftFlag}}));
  display_.clear();
  screen_.click(p, 2, 3);
  const auto events = display_.events();
  // One move and three pairs make 7 events. The third press is at index 1 + 2 * 2 = 5, and the
  // size is asserted before that index is used.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[5], Event(MouseEvent{T::kOtherDown, p, 2, 3, 0}));
}

TEST_F(ScreenTest, TypingGoesInPiecesOfTwentyCharacters) {
  // Three emoji held together by two joiners: five code points and 18 bytes in UTF-8, but one
  // character to the reader. After 19 letters it must count as the twentieth, so counting bytes or
  // code points would cut it apart.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  screen_.type(std::string(19, 'a') + family + std::string(25, 'b'));
  EXPECT_EQ(display_.events(), (std::vector<Event>{FakeDisplay::Text{std::string(19, 'a') + family},
                                                   FakeDisplay::Text{std::string(20, 'b')},
                                                   FakeDisplay::Text{std::string(5, 'b')}}));
  // One pause for each piece, the last one included.
  EXPECT_EQ(sleeper_.pauses(), (std::vector<Micros>{20ms, 20ms, 20ms}));
  // The display sees the whole text before its first piece (it lends keycodes for all of it
  // at once) and is told once when the text is done.
  EXPECT_EQ(display_.textBegun,
            std::vector<std::string>{std::string(19, 'a') + family + std::string(25, 'b')});
  EXPECT_EQ(display_.textEnds, 1);

  display_.clear();
  screen_.type("");
  EXPECT_TRUE(display_.events().empty());
  EXPECT_THROW(screen_.type(std::string(10001, 'x')), Error);  // refused before typing
  EXPECT_TRUE(display_.events().empty());
  screen_.type(std::string(10000, 'x'));
  // The longest text accepted: 10000 characters in pieces of 20 make 500 events.
  EXPECT_EQ(display_.events().size(), 500u);
}

TEST_F(ScreenTest, KeyCombinations) {
  struct Case {
    std::string combination;
    std::int64_t repeat;
    unsigned long keysym;
    std::uint64_t flags;
    std::size_t presses;
  };
  // Names are trimmed and matched without regard to case, and two names for one modifier set a
  // single flag. A repeat of zero or less still presses once, and a huge one is cut to
  // kMaxKeyRepeat.
  const std::vector<Case> cases = {
      {"cmd+shift+t", 1, 't', kCommandFlag | kShiftFlag, 1},
      {" Ctrl + C ", 1, 'c', kControlFlag, 1},
      {"alt+option+F5", 1, 0xffc2, kOptionFlag, 1},
      {"Return", 0, 0xff0d, 0, 1},
      {"escape", -3, 0xff1b, 0, 1},
      {"space", 3, ' ', 0, 3},
      {"super+meta+hyper+a", 1, 'a', kCommandFlag, 1},  // unknown modifiers add nothing
      {"a", 5'000'000, 'a', 0, std::size_t(Screen::kMaxKeyRepeat)},
  };
  for (const auto& c : cases) {
    display_.clear();
    sleeper_.clear();
    screen_.key(c.combination, c.repeat);
    const auto events = display_.events();
    // Each press is a down and an up. Only the first pair is compared in detail below.
    ASSERT_EQ(events.size(), 2 * c.presses) << c.combination;
    EXPECT_EQ(events[0], Event(KeyEvent{c.keysym, true, c.flags})) << c.combination;
    EXPECT_EQ(events[1], Event(KeyEvent{c.keysym, false, c.flags})) << c.combination;
    EXPECT_EQ(sleeper_.pauses(), std::vector<Micros>(c.presses, 40ms)) << c.combination;
  }
  // These have an unsupported key, a modifier with no key, or nothing at all. The message quotes
  // the text as received, capitals included, while messageWithoutInput puts an ellipsis in its
  // place.
  for (const std::string bad : {"cmd+f6", "shift", "Ctrl+", "", "+", "cmd+;"}) {
    display_.clear();
    try {
      screen_.key(bad, 1);
      // Reached only if key() did not throw.
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), 2);
      EXPECT_EQ(e.message(), "Unknown key " + bad);
      EXPECT_EQ(e.messageWithoutInput(), "Unknown key \u2026");
    }
    // The whole combination is checked before anything is sent, so a bad key leaves no modifier
    // held down.
    EXPECT_TRUE(display_.events().empty());
  }
}

TEST_F(ScreenTest, ScrollDirectionsAndSteps) {
  struct Case {
    std::string direction;
    std::int64_t amount;
    FakeDisplay::Scroll scroll;
  };
  // Each step scrolls 3 units, the first number being vertical and the second horizontal, with up
  // and left positive. An amount of zero or less counts as one step and does not reverse the
  // direction: down by -7 gives -3. The cap has to come before the multiplication, as 900,000,000
  // * 3 does not fit a 32-bit int.
  const std::vector<Case> cases = {
      {"up", 3, {9, 0}},     {"down", 3, {-9, 0}},
      {"left", 1, {0, 3}},   {"right", 2, {0, -6}},
      {"Right", 1, {0, -3}}, {"up", 0, {3, 0}},
      {"down", -7, {-3, 0}}, {"up", 900'000'000, {3 * int(Screen::kMaxScrollSteps), 0}},
  };
  const Point p{1, 2};
  for (const auto& c : cases) {
    display_.clear();
    screen_.scroll(p, c.direction, c.amount);
    // The pointer moves first, so that the scroll lands on what is under the given point.
    EXPECT_EQ(display_.events(), (std::vector<Event>{MouseEvent{T::kMoved, p, 0, 1, 0}, c.scroll}))
        << c.direction << " " << c.amount;
  }
  // The sleeper is not cleared in the loop, so this covers all the cases.
  EXPECT_TRUE(sleeper_.pauses().empty());
}

TEST_F(ScreenTest, FlagsFromNames) {
  EXPECT_EQ(Screen::flags({"shift", "cmd"}), kShiftFlag | kCommandFlag);
  // Unlike key(), which accepts " Ctrl + C ", so callers must pass exact names.
  EXPECT_EQ(Screen::flags({" cmd"}), 0u);  // names are not trimmed here
  // Both spellings give the same bit, so naming it twice changes nothing.
  EXPECT_EQ(Screen::flags({"control", "ctrl", "option"}), kControlFlag | kOptionFlag);
}

}  // namespace
}  // namespace tolvin
