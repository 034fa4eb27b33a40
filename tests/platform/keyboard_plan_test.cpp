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

TEST(KeyboardPlanTest, KeysymsOfCharacters) {
  EXPECT_EQ(keysymForCharacter('\n'), 0xff0dUL);
  EXPECT_EQ(keysymForCharacter('\t'), 0xff09UL);
  EXPECT_EQ(keysymForCharacter('~'), Keysym('~'));
  EXPECT_EQ(keysymForCharacter(U'\u00e9'), 0xe9UL);
  EXPECT_EQ(keysymForCharacter(U'\u03a9'), 0x010003a9UL);
  EXPECT_EQ(keysymForCharacter(U'\U0001F600'), 0x0101F600UL);
  EXPECT_EQ(keysymForCharacter(0x7f), std::nullopt);
  EXPECT_EQ(keysymForCharacter(0x07), std::nullopt);
}

TEST(KeyboardPlanTest, LoansTakeTheComingCharactersInTheTightestRun) {
  const std::vector<Keysym> text = {'x', 'y', 'x', 'z', 'w', 'y', 'v'};
  EXPECT_EQ(nextLoan(text, 0, 10), (std::vector<Keysym>{'x', 'y', 'z', 'w', 'v'}));
  EXPECT_EQ(nextLoan(text, 0, 3), (std::vector<Keysym>{'x', 'y', 'z'}));
  EXPECT_EQ(nextLoan(text, 4, 3), (std::vector<Keysym>{'w', 'y', 'v'}));
  EXPECT_TRUE(nextLoan(text, 7, 3).empty());

  const std::vector<int> spare = {8, 93, 97, 103, 183, 184, 197};
  EXPECT_EQ(loanKeycodes(spare, 2), (std::vector<int>{183, 184}));
  EXPECT_EQ(loanKeycodes(spare, 3), (std::vector<int>{93, 97, 103}));
  EXPECT_EQ(loanKeycodes(spare, 7), spare);
  EXPECT_TRUE(loanKeycodes(spare, 8).empty());
  EXPECT_TRUE(loanKeycodes(spare, 0).empty());
}

TEST(KeyboardPlanTest, OneChangeWritesTheOtherKeysBackUnchanged) {
  const KeyboardMap m = smallMap();
  const std::vector<int> spare = m.spareKeycodes();
  const std::vector<Keysym> rows = mappingRows(m, 13, 16, {{13, 0x3a9}, {16, 0xe9}}, spare);
  EXPECT_EQ(rows, (std::vector<Keysym>{0x3a9, 0x3a9, 0, 0,  // lent
                                       0, 0, 0, 0,          // spare, not lent
                                       'b', 'B', 0, 0,      // the keyboard's own, unchanged
                                       0xe9, 0xe9, 0, 0}));
  // Giving back: every spare keycode empty again, the others as they are.
  const KeyboardMap lent{13, 4, rows};
  EXPECT_EQ(mappingRows(lent, 13, 16, {}, spare),
            (std::vector<Keysym>{0, 0, 0, 0, 0, 0, 0, 0, 'b', 'B', 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace tolvin
