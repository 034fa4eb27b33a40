#include "platform/typed_keysyms.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include "support/xkb_keymap_text.h"

namespace tolvin {
namespace {

using testing::keymapText;

TEST(TypedKeysymsTest, EachCharacterHasTheKeysymKeymapsListItUnder) {
  struct Case {
    char32_t c;
    std::optional<std::uint32_t> keysym;
  };
  const Case cases[] = {
      {U'a', 0x61},
      {U' ', 0x20},
      {U'\u00e9', 0xe9},  // Latin-1 as itself
      {U'\n', 0xff0d},
      {U'\r', 0xff0d},
      {U'\t', 0xff09},      // Return and Tab
      {U'\u20ac', 0x20ac},  // EuroSign, not the Unicode keysym
      {U'\u0416', 0x6f6},   // Cyrillic_ZHE
      {U'\u4e2d', 0x1004e2d},
      {U'\U0001F600', 0x101f600},
      {U'\x1b', std::nullopt},
      {U'\x7f', std::nullopt},
      {U'\x85', std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(keysymTyping(c.c), c.keysym) << unsigned(c.c);
  EXPECT_EQ(keysymsTyping("a\x1b\xffz"), (std::vector<std::uint32_t>{0x61, 0x7a}));
}

TEST(TypedKeysymsTest, AKeymapTypesTheKeysymsOfItsFirstLayoutAtEveryLevel) {
  const std::string us = keymapText("us");
  ASSERT_FALSE(us.empty()) << "no XKB layouts on this system";
  const auto typable = keymapKeysyms(us);
  ASSERT_TRUE(typable.has_value());
  for (const std::uint32_t keysym : {0x61u, 0x41u, 0x7eu, 0xff0du, 0xff09u, 0xffe1u}) {
    EXPECT_EQ(typable->count(keysym), 1u) << std::hex << keysym;
  }
  EXPECT_EQ(typable->count(0xe9), 0u);  // é: not on a US keyboard

  // A second layout's keys are not what the desktop types from.
  const auto two = keymapKeysyms(keymapText("us,ru"));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->count(0x6f6), 0u);
  EXPECT_EQ(keymapKeysyms(keymapText("ru,us"))->count(0x6f6), 1u);

  EXPECT_EQ(keymapKeysyms(""), std::nullopt);
  EXPECT_EQ(keymapKeysyms("not a keymap"), std::nullopt);
}

TEST(TypedKeysymsTest, TheFirstUntypableCharacterIsNamedWithItsCode) {
  const std::set<std::uint32_t> typable = {0x61, 0x62, 0xff0d};
  EXPECT_EQ(firstUntypable("ab\nba", typable), std::nullopt);
  EXPECT_EQ(firstUntypable("ab\u00e9\u20ac", typable), U'\u00e9');
  EXPECT_EQ(firstUntypable("a\x1b"
                           "b",
                           typable),
            std::nullopt);  // no key, never typed
  EXPECT_EQ(describeCharacter(U'\u00e9'), "\"\u00e9\" (U+00E9)");
  EXPECT_EQ(describeCharacter(U'\U0001F600'), "\"\U0001F600\" (U+1F600)");
  // Keysyms by the character they make, a key that makes none by its name.
  EXPECT_EQ(describeKeysym(0x63), "\"c\" (U+0063)");
  EXPECT_EQ(describeKeysym(0x6d0), "\"\u043f\" (U+043F)");  // Cyrillic_pe
  EXPECT_EQ(describeKeysym(0xffc2), "the F5 key");
}

}  // namespace
}  // namespace tolvin
