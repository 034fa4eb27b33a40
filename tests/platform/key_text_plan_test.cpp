// Texts planned as key presses on the desktop's own keymap (GNOME's portal by keycode): what a
// window reads from them, replayed on the keymap with each of Caps Lock and Num Lock as the
// person may have left them, is the text, and the locks stay as they were.
#include "platform/key_text_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/typed_keysyms.h"
#include "platform/xkb_keymap.h"
#include "support/xkb_keymap_text.h"

namespace tolvin {
namespace {

using testing::keymapText;
using Why = UntypedCharacter::Why;
using Keysyms = std::vector<std::uint32_t>;

bool isModifier(xkb_keysym_t keysym) {
  return (keysym >= XKB_KEY_Shift_L && keysym <= XKB_KEY_Hyper_R) ||
         (keysym >= XKB_KEY_ISO_Lock && keysym <= XKB_KEY_ISO_Level5_Lock);
}

// What a window reads from the plan's keys with the locks as `locked` (Caps Lock 1, Num Lock
// 2) and the `layout`th layout in use: the keysym of each key pressed that is no modifier. Fails
// the test where a lock is not as it was after.
Keysyms typedBy(const std::string& keymap, const KeyText& plan, int locked,
                xkb_layout_index_t layout = 0) {
  const XkbKeymapPtr compiled = compileKeymap(keymap);
  const XkbStatePtr state(xkb_state_new(compiled.get()));
  xkb_mod_mask_t locks = 0;
  if ((locked & 1) != 0) locks |= 1u << xkb_keymap_mod_get_index(compiled.get(), XKB_MOD_NAME_CAPS);
  if ((locked & 2) != 0) locks |= 1u << xkb_keymap_mod_get_index(compiled.get(), XKB_MOD_NAME_NUM);
  xkb_state_update_mask(state.get(), 0, 0, locks, 0, 0, layout);
  Keysyms typed;
  // A dead key and the space bar compose its spacing character, as toolkits do.
  const std::pair<xkb_keysym_t, xkb_keysym_t> spacing[] = {
      {XKB_KEY_dead_circumflex, XKB_KEY_asciicircum},
      {XKB_KEY_dead_grave, XKB_KEY_grave},
      {XKB_KEY_dead_tilde, XKB_KEY_asciitilde}};
  const auto press = [&](const KeyPress& p) {
    if (p.down) {
      const xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), p.keycode);
      bool composed = false;
      for (const auto& [dead, made] : spacing) {
        if (sym == XKB_KEY_space && !typed.empty() && typed.back() == dead) {
          typed.back() = made;
          composed = true;
        }
      }
      if (!isModifier(sym) && !composed) typed.push_back(sym);
    }
    xkb_state_update_key(state.get(), p.keycode, p.down ? XKB_KEY_DOWN : XKB_KEY_UP);
  };
  for (const KeyPress& p : plan.before) press(p);
  for (const auto& character : plan.characters) {
    for (const KeyPress& p : character) press(p);
  }
  for (const KeyPress& p : plan.after) press(p);
  EXPECT_EQ(xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED), locks);
  EXPECT_EQ(xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED), 0u);
  return typed;
}

Keysyms keysymsOf(const std::string& text) {
  Keysyms keysyms;
  for (const TypedCharacter& c : charactersTyping(text)) keysyms.push_back(c.keysym);
  return keysyms;
}

TEST(KeyTextPlanTest, TextArrivesAsGivenWhicheverLocksThePersonLeftOn) {
  struct Case {
    const char* name;
    const char* layout;
    const char* variant;
    const char* options;
    std::string text;
    bool holdsCapsLock;
  };
  const Case cases[] = {
      // Caps Lock held turns the lock on; a letter's key then types its upper case alone, and
      // its lower case with Shift.
      {"letters", "us", "", "", "Hello World", true},
      {"digits and punctuation: the locks change nothing", "us", "", "",
       "1 + 2 = 3! ($<>[]{}@|~\\^)", false},
      {"line breaks and tabs", "us", "", "", "\n\t", false},
      {"German letters and umlauts, and AltGr's", "de", "", "", "Grün Ä @€{}|~\\", true},
      // French's "$", "<" and ">" are on keys whose first level is another character, and
      // its digits need Shift.
      {"French punctuation and digits", "fr", "", "", "a$<b>c 1!2 @#", true},
      {"level 6: Shift and the level 5 key (German E1)", "de", "e1", "", "\u2211", true},
      // Without a key that locks Caps Lock (its key another Ctrl), its lock cannot be on.
      {"no Caps Lock key", "us", "", "ctrl:nocaps", "Hello", false},
      // Only dead keys make them: the dead key, then the space bar.
      {"German ^ and ` (dead keys)", "de", "", "", "a^b`c", true},
      // What every layout types alike goes whichever is in use.
      {"digits and spaces of US and Russian", "us,ru", "", "", "1 2 3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string keymap = keymapText(c.layout, c.variant, c.options);
    ASSERT_FALSE(keymap.empty()) << "no XKB layout " << c.layout;
    const auto plan = planKeyText(keymap, c.text);
    ASSERT_TRUE(plan.has_value());
    const KeyText* text = std::get_if<KeyText>(&*plan);
    ASSERT_NE(text, nullptr) << "refused U+" << std::hex
                             << unsigned(std::get<UntypedCharacter>(*plan).character);
    EXPECT_EQ(!text->before.empty(), c.holdsCapsLock);
    // Without a key that locks it, Caps Lock is off.
    const bool capsLockable = std::strcmp(c.options, "ctrl:nocaps") != 0;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(compileKeymap(keymap).get());
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
      for (int locked = 0; locked < 4; locked += capsLockable ? 1 : 2) {
        SCOPED_TRACE(std::to_string(layout) + ":" + std::to_string(locked));
        EXPECT_EQ(typedBy(keymap, *text, locked, layout), keysymsOf(c.text));
      }
    }
  }
}

TEST(KeyTextPlanTest, ACharacterThatCannotBeTypedAlikeIsRefusedNamed) {
  struct Case {
    const char* name;
    const char* layout;
    std::string text;
    char32_t character;
    Why why;
  };
  const Case cases[] = {
      {"no key carries it", "us", "caf\u00e9", U'\u00e9', Why::kNoKey},
      {"nor in French", "fr", "a\u0416", U'\u0416', Why::kNoKey},
      // French's é key types É under Caps Lock, and its Shift level "2".
      {"French é", "fr", "caf\u00e9", U'\u00e9', Why::kCapsLock},
      // Russian switched on or not, which the desktop does not tell: Latin letters and Cyrillic
      // are on the same keys.
      {"a letter of one layout of two", "us,ru", "ab", U'a', Why::kLayout},
      {"Cyrillic likewise", "us,ru", "1\u0416", U'\u0416', Why::kLayout},
      // German's ß key types ẞ under Caps Lock, held or not.
      {"the same whichever the locks only without Caps Lock held", "de", "Straße", U'ß',
       Why::kCapsLock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string keymap = keymapText(c.layout);
    ASSERT_FALSE(keymap.empty()) << "no XKB layout " << c.layout;
    const auto plan = planKeyText(keymap, c.text);
    ASSERT_TRUE(plan.has_value());
    const UntypedCharacter* refused = std::get_if<UntypedCharacter>(&*plan);
    ASSERT_NE(refused, nullptr) << "planned";
    EXPECT_EQ(refused->character, c.character);
    EXPECT_EQ(refused->why, c.why);
  }
  EXPECT_FALSE(planKeyText("not a keymap", "a").has_value());
}

// A key event's key. A shortcut's symbol is pressed by the key that carries it in every layout
// of the keymap that has it at all, whichever the desktop has switched on (with French beside
// US, US's "z" key is French's "w": ctrl+z would be ctrl+w there); else it is refused. Any other
// key types its symbol alike in every layout and lock state, or is refused. Either way nothing
// falls back to the desktop's own choice of key.
TEST(KeyTextPlanTest, AKeyIsPressedByTheKeyThatMakesItInEveryLayoutOrRefused) {
  using KeyWhy = UnpressedKey::Why;
  struct Case {
    const char* name;
    const char* layout;
    std::uint32_t keysym;
    bool shortcut;
    std::optional<KeyWhy> refused;
  };
  const Case cases[] = {
      {"a shortcut's letter", "us", XKB_KEY_z, true, std::nullopt},
      {"on its own key in the one layout", "fr", XKB_KEY_z, true, std::nullopt},
      {"US's z is French's w", "us,fr", XKB_KEY_z, true, KeyWhy::kKeyDiffers},
      {"and French's a US's q", "us,fr", XKB_KEY_a, true, KeyWhy::kKeyDiffers},
      {"US's z is German's y", "us,de", XKB_KEY_z, true, KeyWhy::kKeyDiffers},
      {"t on one key in both", "us,fr", XKB_KEY_t, true, std::nullopt},
      {"f on one key in both", "us,de", XKB_KEY_f, true, std::nullopt},
      // Russian has no Latin c: the US key, which windows match whatever the layout in use.
      {"a Latin letter beside Russian", "us,ru", XKB_KEY_c, true, std::nullopt},
      {"a Cyrillic letter beside US", "us,ru", XKB_KEY_Cyrillic_ef, true, std::nullopt},
      {"no layout has it", "ru", XKB_KEY_c, true, KeyWhy::kNoKey},
      {"nor a shortcut's Cyrillic in US", "us", XKB_KEY_Cyrillic_zhe, true, KeyWhy::kNoKey},
      // Keys every layout types alike.
      {"Return beside Russian", "us,ru", XKB_KEY_Return, false, std::nullopt},
      {"Tab beside French", "us,fr", XKB_KEY_Tab, false, std::nullopt},
      {"F1 in German", "de", XKB_KEY_F1, false, std::nullopt},
      {"an arrow beside Russian", "us,ru", XKB_KEY_Left, false, std::nullopt},
      {"Escape beside Russian", "us,ru", XKB_KEY_Escape, false, std::nullopt},
      {"a modifier beside Russian", "us,ru", XKB_KEY_Control_L, false, std::nullopt},
      {"a letter inside Caps Lock held", "us", XKB_KEY_a, false, std::nullopt},
      // Russian switched on, the key of "a" types "ф".
      {"a letter of one layout of two", "us,ru", XKB_KEY_a, false, KeyWhy::kLayout},
      // Num Lock makes it KP_End.
      {"a keypad digit", "us", XKB_KEY_KP_1, false, KeyWhy::kLockState},
      {"a letter no layout has", "us", XKB_KEY_Cyrillic_zhe, false, KeyWhy::kNoKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string keymap = keymapText(c.layout);
    ASSERT_FALSE(keymap.empty()) << "no XKB layout " << c.layout;
    const auto planned = planKey(keymap, c.keysym, c.shortcut);
    ASSERT_TRUE(planned.has_value());
    if (c.refused) {
      const auto* refused = std::get_if<UnpressedKey>(&*planned);
      ASSERT_NE(refused, nullptr) << "planned";
      EXPECT_EQ(refused->why, *c.refused);
      continue;
    }
    const auto* key = std::get_if<LayoutKey>(&*planned);
    ASSERT_NE(key, nullptr) << "refused: " << int(std::get<UnpressedKey>(*planned).why);
    KeyText pressed;
    pressed.characters.push_back(key->down);
    pressed.characters.back().insert(pressed.characters.back().end(), key->up.begin(),
                                     key->up.end());
    const XkbKeymapPtr compiled = compileKeymap(keymap);
    const Keysyms want = isModifier(c.keysym) ? Keysyms{} : Keysyms{c.keysym};
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(compiled.get());
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
      SCOPED_TRACE("layout " + std::to_string(layout));
      if (!c.shortcut) {
        for (int locked = 0; locked < 4; ++locked) {
          EXPECT_EQ(typedBy(keymap, pressed, locked, layout), want) << locked;
        }
        continue;
      }
      // A layout that has the symbol has it on the key pressed.
      const xkb_keycode_t code = key->down.back().keycode;
      bool layoutHasIt = false, keyHasIt = false;
      for (xkb_keycode_t k = xkb_keymap_min_keycode(compiled.get());
           k <= xkb_keymap_max_keycode(compiled.get()); ++k) {
        for (xkb_level_index_t level = 0;
             level < xkb_keymap_num_levels_for_key(compiled.get(), k, layout); ++level) {
          const xkb_keysym_t* syms = nullptr;
          if (xkb_keymap_key_get_syms_by_level(compiled.get(), k, layout, level, &syms) == 1 &&
              syms[0] == c.keysym) {
            layoutHasIt = true;
            keyHasIt = keyHasIt || k == code;
          }
        }
      }
      EXPECT_EQ(keyHasIt, layoutHasIt);
      // The first layout that has it types it so.
      if (layoutHasIt && layout == 0) {
        EXPECT_EQ(typedBy(keymap, pressed, 0, layout), want);
      }
    }
  }
  EXPECT_FALSE(planKey("not a keymap", XKB_KEY_a, true).has_value());
}

}  // namespace
}  // namespace tolvin
