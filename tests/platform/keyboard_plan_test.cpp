/*
 * Checks the pure planning behind typing on an X keyboard: which key and Shift state give a
 * keysym, which spare keycodes can be lent to characters no key has, and which key a shortcut
 * presses. The maps are built by hand, so no display is needed. The cases follow the order of a
 * loan: find spare keycodes, take the coming characters, choose a run of keycodes, then bind it
 * and later give it back.
 */
#include "platform/keyboard_plan.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

constexpr Keysym kShiftL = 0xffe1;

// Keycodes 10 to 19, four symbols each: a/A on 10, 1/! on 11, Shift_L on 12, spare 13 and 14,
// b/B on 15, spare 16 to 18, é alone on 19.
KeyboardMap smallMap() {
  KeyboardMap m{10, 4, std::vector<Keysym>(40, 0)};
  const auto set = [&](int code, std::vector<Keysym> syms) {
    // Row of a keycode: 12 starts at (12 - 10) * 4 = 8. Columns left out stay 0, meaning no
    // symbol, so a keycode is spare only while its whole row is 0. Pass at most four symbols, as a
    // fifth would spill into the next keycode's row.
    std::copy(syms.begin(), syms.end(), m.syms.begin() + (code - 10) * 4);
  };
  set(10, {'a', 'A', 'a', 'A'});
  set(11, {'1', '!'});
  set(12, {kShiftL});
  set(15, {'b', 'B'});
  set(19, {0xe9});
  return m;
}

TEST(KeyboardPlanTest, CharactersOfTheKeyboardAndTheirKeys) {
  const KeyboardMap m = smallMap();
  EXPECT_EQ(m.high(), 19);
  EXPECT_EQ(m.spareKeycodes(), (std::vector<int>{13, 14, 16, 17, 18}));
  const auto strokes = keyStrokes(m);
  struct Case {
    Keysym keysym;
    std::optional<KeyStroke> stroke;
  };
  // 'a' and 'A' are each in two columns of keycode 10; the lower column decides, giving no Shift
  // for 'a' and Shift for 'A'.
  for (const Case& c : std::vector<Case>{{'a', KeyStroke{10, false}},
                                         {'A', KeyStroke{10, true}},
                                         {'!', KeyStroke{11, true}},
                                         {0xe9, KeyStroke{19, false}},
                                         {kShiftL, KeyStroke{12, false}},
                                         {'c', std::nullopt},
                                         {0x010003a9, std::nullopt}}) {
    const auto found = strokes.find(c.keysym);
    EXPECT_EQ(found == strokes.end() ? std::nullopt : std::optional(found->second), c.stroke)
        << std::hex << c.keysym;
  }
}

TEST(KeyboardPlanTest, LoansTakeTheComingCharactersInTheTightestRun) {
  const std::vector<Keysym> text = {'x', 'y', 'x', 'z', 'w', 'y', 'v'};
  // Repeats within the loan count once, in order of first appearance. The start index matters:
  // from 4, 'y' is taken again although it also occurs before it.
  EXPECT_EQ(nextLoan(text, 0, 10), (std::vector<Keysym>{'x', 'y', 'z', 'w', 'v'}));
  EXPECT_EQ(nextLoan(text, 0, 3), (std::vector<Keysym>{'x', 'y', 'z'}));
  EXPECT_EQ(nextLoan(text, 4, 3), (std::vector<Keysym>{'w', 'y', 'v'}));
  EXPECT_TRUE(nextLoan(text, 7, 3).empty());

  const std::vector<int> spare = {8, 93, 97, 103, 183, 184, 197};
  // Tightest means the smallest distance from first to last keycode: 183 to 184 spans 1. For
  // three, 93 to 103 spans 10 and beats 183 to 197, which spans 14.
  EXPECT_EQ(loanKeycodes(spare, 2), (std::vector<int>{183, 184}));
  EXPECT_EQ(loanKeycodes(spare, 3), (std::vector<int>{93, 97, 103}));
  EXPECT_EQ(loanKeycodes(spare, 7), spare);
  EXPECT_TRUE(loanKeycodes(spare, 8).empty());
  EXPECT_TRUE(loanKeycodes(spare, 0).empty());
}

TEST(KeyboardPlanTest, AChangeBindsSpareKeycodesOnlyNeverTheKeyboardsOwn) {
  const std::vector<int> spare = smallMap().spareKeycodes();
  // Both ends of the range count. 14 is spare but has no keysym here, so it is bound to 0, while
  // 15 is left out because it is not spare.
  EXPECT_EQ(spareBindings(13, 16, {{13, 0x3a9}, {16, 0xe9}}, spare),
            (std::vector<std::pair<int, Keysym>>{{13, 0x3a9}, {14, 0}, {16, 0xe9}}));
  // Giving back: every spare keycode of the range bound to nothing again; 15 (b) untouched.
  EXPECT_EQ(spareBindings(13, 16, {}, spare),
            (std::vector<std::pair<int, Keysym>>{{13, 0}, {14, 0}, {16, 0}}));
}

// Two layouts as `setxkbmap -layout us,ru` gives them: columns 1-2 the first group's levels,
// 3-4 the second's.
TEST(KeyboardPlanTest, ShortcutsPressTheActiveLayoutsKeyElseTheFirstLatinLayoutsForLetters) {
  constexpr Keysym kEs = 0x6d3, kA = 0x6c1, kEf = 0x6c6;  // Cyrillic с, а, ф
  KeyboardMap usRu{10, 4, std::vector<Keysym>(20, 0)};
  const auto set = [&](KeyboardMap& m, int code, std::vector<Keysym> syms) {
    std::copy(syms.begin(), syms.end(), m.syms.begin() + (code - m.low) * m.perCode);
  };
  set(usRu, 10, {'c', 'C', kEs, 0x6f3});
  set(usRu, 11, {'a', 'A', kEf, 0x6e6});
  set(usRu, 12, {'1', '!', '1', '!'});
  set(usRu, 13, {0xff0d, 0, 0xff0d, 0});  // Return, in both
  set(usRu, 14, {'f', 'F', kA, 0x6e1});
  KeyboardMap fr = usRu;  // one layout whose digits are at level 2
  set(fr, 12, {'&', '1', '&', '1'});
  KeyboardMap ru{10, 4, std::vector<Keysym>(20, 0)};
  set(ru, 10, {kEs, 0x6f3, kEs, 0x6f3});
  struct Case {
    const char* what;
    const KeyboardMap& map;
    Keysym keysym;
    int group;
    std::optional<int> key;
  };
  // With group 1 active, columns 3-4 lack 'c', so the search falls back to columns 1-2 and finds
  // key 10. The fallback serves Latin letters only, so kA under group 0 finds nothing. Group 2
  // would begin at column 5 of a four-column map, and gets no fallback either.
  for (const Case& c : {Case{"us active", usRu, 'c', 0, 10},
                        Case{"ru active: the us key for a letter", usRu, 'c', 1, 10},
                        Case{"ru active: its own key", usRu, kA, 1, 14},
                        Case{"ru active: a digit both have", usRu, '1', 1, 12},
                        Case{"ru active: Return", usRu, 0xff0d, 1, 13},
                        Case{"us active: a Cyrillic letter is not its", usRu, kA, 0, std::nullopt},
                        Case{"a digit at level 2 only", fr, '1', 0, std::nullopt},
                        Case{"no layout with Latin letters", ru, 'c', 0, std::nullopt},
                        Case{"a third group", usRu, 'c', 2, std::nullopt}}) {
    EXPECT_EQ(shortcutKey(c.map, c.keysym, c.group), c.key) << c.what;
  }
}

}  // namespace
}  // namespace tolvin
