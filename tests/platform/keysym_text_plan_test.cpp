// Texts planned for a desktop that presses the first key of its keymap for each keysym (GNOME's
// portal), so that they arrive the same whichever of Caps Lock and Num Lock the person left on.
#include "platform/keysym_text_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/xkb_keymap_text.h"

namespace tolvin {
namespace {

using testing::keymapText;
using Why = UntypedCharacter::Why;
using Keysyms = std::vector<std::uint32_t>;

// The keysyms of ASCII text, one per character.
Keysyms ascii(const std::string& text) {
  return Keysyms(text.begin(), text.end());
}

TEST(KeysymTextPlanTest, LettersAreTypedUnderCapsLockHeldInTheCaseThatTypesThem) {
  struct Case {
    const char* name;
    const char* layout;
    const char* options;
    std::string text;
    bool hold;
    Keysyms sent;
  };
  const Case cases[] = {
      // Caps Lock held turns the lock on; a letter's key then types its upper case alone, and
      // its lower case with Shift.
      {"letters", "us", "", "Hello World", true, ascii("hELLO wORLD")},
      {"digits and punctuation: the locks change nothing", "us", "", "1 + 2 = 3! ($<>[]{}@|~\\^)",
       false, ascii("1 + 2 = 3! ($<>[]{}@|~\\^)")},
      {"line breaks and tabs", "us", "", "\n\t", false, Keysyms{0xff0d, 0xff09}},
      {"German letters and umlauts", "de", "", "Grün Ä", true,
       Keysyms{'g', 'R', 0xdc /* Ü */, 'N', ' ', 0xe4 /* ä */}},
      // Without a key that locks Caps Lock (its key another Ctrl), its lock cannot be on.
      {"no Caps Lock key", "us", "ctrl:nocaps", "Hello", false, ascii("Hello")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string keymap = keymapText(c.layout, "", c.options);
    ASSERT_FALSE(keymap.empty()) << "no XKB layout " << c.layout;
    const auto plan = planKeysymText(keymap, c.text);
    ASSERT_TRUE(plan.has_value());
    const KeysymText* text = std::get_if<KeysymText>(&*plan);
    ASSERT_NE(text, nullptr) << "refused U+" << std::hex
                             << unsigned(std::get<UntypedCharacter>(*plan).character);
    EXPECT_EQ(text->holdCapsLock, c.hold);
    EXPECT_EQ(text->keysyms, c.sent);
  }
}

TEST(KeysymTextPlanTest, ACharacterTheDesktopWouldTypeWronglyIsRefusedNamed) {
  struct Case {
    const char* name;
    const char* layout;
    std::string text;
    char32_t character;
    Why why;
  };
  const Case cases[] = {
      {"no key carries it", "us", "caf\u00e9", U'\u00e9', Why::kNoKey},
      // Mutter presses no modifier for a key's fourth level and up: French's "$" comes from a
      // key whose first level is another character.
      {"the desktop's key types another character", "fr", "a$<b>c", U'$', Why::kOtherKey},
      {"\"<\" likewise", "fr", "a<b", U'<', Why::kOtherKey},
      {"\">\" likewise", "fr", "a>b", U'>', Why::kOtherKey},
      // German's ß key types ẞ under Caps Lock, which no key's first three levels type.
      {"the same whichever the locks only without Caps Lock held", "de", "Straße", U'ß',
       Why::kLockState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string keymap = keymapText(c.layout);
    ASSERT_FALSE(keymap.empty()) << "no XKB layout " << c.layout;
    const auto plan = planKeysymText(keymap, c.text);
    ASSERT_TRUE(plan.has_value());
    const UntypedCharacter* refused = std::get_if<UntypedCharacter>(&*plan);
    ASSERT_NE(refused, nullptr) << "planned";
    EXPECT_EQ(refused->character, c.character);
    EXPECT_EQ(refused->why, c.why);
  }
  EXPECT_FALSE(planKeysymText("not a keymap", "a").has_value());
}

}  // namespace
}  // namespace tolvin
