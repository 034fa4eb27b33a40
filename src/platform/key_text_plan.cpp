#include "platform/key_text_plan.h"

#include <algorithm>
#include <array>
#include <bit>

#include "platform/typed_keysyms.h"
#include "platform/xkb_keymap.h"

namespace tolvin {
namespace {

xkb_mod_mask_t maskOf(xkb_keymap* keymap, const char* name) {
  const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
  return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t(1) << index;
}

// Whether the key carries `keysym` at some level of `layout`.
bool keyCarries(xkb_keymap* keymap, xkb_keycode_t code, xkb_keysym_t keysym,
                xkb_layout_index_t layout) {
  const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, layout);
  for (xkb_level_index_t level = 0; level < levels; ++level) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
    if (n == 1 && syms[0] == keysym) return true;
  }
  return false;
}

// Whether some key of `layout` carries `keysym`.
bool layoutCarries(xkb_keymap* keymap, xkb_keysym_t keysym, xkb_layout_index_t layout) {
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last; ++code) {
    if (keyCarries(keymap, code, keysym, layout)) return true;
  }
  return false;
}

// The level keys held for a character, fewest first: bit 0 Shift, 1 level 3, 2 level 5.
constexpr unsigned kCombinations[] = {0b000, 0b001, 0b010, 0b011, 0b100, 0b101, 0b110, 0b111};

// The keyboard as the person may have left it: in any of the keymap's layouts (the portal does
// not tell which is in use), with Caps Lock on or off (where a key can lock it), and Num Lock
// on or off. Keys are pressed on every state at once.
class KeyboardStates {
 public:
  // `capsLock`: whether Caps Lock may be on; else it is off in every state.
  explicit KeyboardStates(xkb_keymap* keymap, bool capsLock = true) : keymap_(keymap) {
    const xkb_mod_mask_t caps = capsLock && capsCanLock() ? maskOf(keymap, XKB_MOD_NAME_CAPS) : 0;
    const xkb_mod_mask_t num = maskOf(keymap, XKB_MOD_NAME_NUM);
    for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts(keymap); ++layout) {
      for (unsigned i = 0; i < 4; ++i) {
        const xkb_mod_mask_t locked = ((i & 1) != 0 ? caps : 0) | ((i & 2) != 0 ? num : 0);
        XkbStatePtr state(xkb_state_new(keymap));
        if (state) xkb_state_update_mask(state.get(), 0, 0, locked, 0, 0, layout);
        states_.push_back({std::move(state), locked, layout});
      }
    }
    findLevelKeys();
  }

  // The keyboard in `layout` alone, with no lock on.
  KeyboardStates(xkb_keymap* keymap, xkb_layout_index_t layout) : keymap_(keymap) {
    XkbStatePtr state(xkb_state_new(keymap));
    if (state) xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, layout);
    states_.push_back({std::move(state), 0, layout});
    findLevelKeys();
  }

  bool severalLayouts() const { return xkb_keymap_num_layouts(keymap_) > 1; }

  bool made() const {
    for (const auto& s : states_) {
      if (!s.state) return false;
    }
    return !states_.empty();
  }

  // The presses that type `keysym` alike in every state: a key that carries it, inside the
  // fewest level modifiers that make it; none when no key of the layout does.
  std::optional<std::vector<KeyPress>> typing(xkb_keysym_t keysym) {
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_);
    for (const unsigned combination : kCombinations) {
      std::vector<xkb_keycode_t> held;
      for (std::size_t i = 0; i < levelKeys_.size(); ++i) {
        if ((combination & (1u << i)) == 0) continue;
        if (!levelKeys_[i]) break;
        held.push_back(*levelKeys_[i]);
      }
      if (held.size() != std::size_t(std::popcount(combination))) continue;
      for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code <= last; ++code) {
        if (!keyCarries(keymap_, code, keysym, states_.front().layout)) continue;
        std::vector<KeyPress> presses;
        for (const xkb_keycode_t m : held) presses.push_back({m, true});
        presses.push_back({code, true});
        presses.push_back({code, false});
        for (auto m = held.rbegin(); m != held.rend(); ++m) presses.push_back({*m, false});
        if (typesInEvery(presses, code, keysym)) return presses;
      }
    }
    return std::nullopt;
  }

  // Whether some key of some layout carries `keysym` at all.
  bool anyKeyCarries(xkb_keysym_t keysym) const {
    for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts(keymap_); ++layout) {
      if (layoutCarries(keymap_, keysym, layout)) return true;
    }
    return false;
  }

  void press(const KeyPress& p) {
    for (const auto& s : states_) {
      xkb_state_update_key(s.state.get(), p.keycode, p.down ? XKB_KEY_DOWN : XKB_KEY_UP);
    }
  }

  // The key whose press alone locks Caps Lock's modifier.
  std::optional<xkb_keycode_t> capsLockKey() const {
    const xkb_mod_mask_t caps = maskOf(keymap_, XKB_MOD_NAME_CAPS);
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code <= last; ++code) {
      const XkbStatePtr state(xkb_state_new(keymap_));
      if (!state) return std::nullopt;
      xkb_state_update_key(state.get(), code, XKB_KEY_DOWN);
      xkb_state_update_key(state.get(), code, XKB_KEY_UP);
      if (xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED) == caps && caps != 0) {
        return code;
      }
    }
    return std::nullopt;
  }

  // Whether Caps Lock's modifier is in effect in every state.
  bool capsInEffect() const {
    for (const auto& s : states_) {
      if (xkb_state_mod_name_is_active(s.state.get(), XKB_MOD_NAME_CAPS,
                                       XKB_STATE_MODS_EFFECTIVE) != 1) {
        return false;
      }
    }
    return true;
  }

  // Whether each state's locks and layout are as they were at the start.
  bool locksAsAtStart() const {
    for (const auto& s : states_) {
      if (xkb_state_serialize_mods(s.state.get(), XKB_STATE_MODS_LOCKED) != s.locked ||
          xkb_state_serialize_layout(s.state.get(), XKB_STATE_LAYOUT_EFFECTIVE) != s.layout) {
        return false;
      }
    }
    return true;
  }

 private:
  bool capsCanLock() const { return capsLockKey().has_value(); }

  // The keys that choose a key's level (Shift, AltGr, the level 5 key): the first key whose
  // first level is each, that only sets modifiers while held.
  void findLevelKeys() {
    const xkb_keysym_t wanted[] = {XKB_KEY_Shift_L, XKB_KEY_ISO_Level3_Shift,
                                   XKB_KEY_ISO_Level5_Shift};
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_);
    for (std::size_t i = 0; i < levelKeys_.size(); ++i) {
      for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code <= last; ++code) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap_, code, 0, 0, &syms) != 1 ||
            syms[0] != wanted[i]) {
          continue;
        }
        const XkbStatePtr state(xkb_state_new(keymap_));
        if (!state) return;
        xkb_state_update_key(state.get(), code, XKB_KEY_DOWN);
        if (xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED) != 0 &&
            xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LATCHED) == 0 &&
            xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED) == 0) {
          levelKeys_[i] = code;
          break;
        }
      }
    }
  }

  // Whether the presses type `keysym` with `key` in every state.
  bool typesInEvery(const std::vector<KeyPress>& presses, xkb_keycode_t key, xkb_keysym_t keysym) {
    for (const auto& s : states_) {
      const XkbStatePtr trial(xkb_state_new(keymap_));
      if (!trial) return false;
      // The state as it is now (a held Caps Lock's key included), replayed on a copy.
      xkb_state_update_mask(
          trial.get(), xkb_state_serialize_mods(s.state.get(), XKB_STATE_MODS_DEPRESSED),
          xkb_state_serialize_mods(s.state.get(), XKB_STATE_MODS_LATCHED),
          xkb_state_serialize_mods(s.state.get(), XKB_STATE_MODS_LOCKED), 0, 0, s.layout);
      for (const KeyPress& p : presses) {
        if (p.keycode == key && !p.down) break;
        xkb_state_update_key(trial.get(), p.keycode, p.down ? XKB_KEY_DOWN : XKB_KEY_UP);
      }
      // As a client reads the key: Caps Lock's upper case included where the level leaves it.
      if (xkb_state_key_get_one_sym(trial.get(), key) != keysym) return false;
    }
    return true;
  }

  struct State {
    XkbStatePtr state;
    xkb_mod_mask_t locked;      // as the person left it
    xkb_layout_index_t layout;  // the layout in use
  };

  xkb_keymap* keymap_;
  std::vector<State> states_;
  std::array<std::optional<xkb_keycode_t>, 3> levelKeys_;  // Shift, level 3, level 5
};

// Each character's presses on the states as they are; else the first character none types.
// The dead key that makes a spacing character when followed by the space bar, as every
// toolkit's composing does, for the characters a layout may have only on dead keys (German "^"
// and "`").
std::optional<xkb_keysym_t> deadKeyMaking(xkb_keysym_t keysym) {
  switch (keysym) {
    case XKB_KEY_asciicircum:
      return XKB_KEY_dead_circumflex;
    case XKB_KEY_grave:
      return XKB_KEY_dead_grave;
    case XKB_KEY_asciitilde:
      return XKB_KEY_dead_tilde;
    default:
      return std::nullopt;
  }
}

// The presses that type `keysym` in every state: its own key, else a dead key and the space bar.
std::optional<std::vector<KeyPress>> typingIn(KeyboardStates& states, xkb_keysym_t keysym) {
  if (auto presses = states.typing(keysym)) return presses;
  const auto dead = deadKeyMaking(keysym);
  if (!dead) return std::nullopt;
  auto presses = states.typing(*dead);
  const auto space = states.typing(XKB_KEY_space);
  if (!presses || !space) return std::nullopt;
  presses->insert(presses->end(), space->begin(), space->end());
  return presses;
}

std::variant<std::vector<std::vector<KeyPress>>, char32_t> eachTyping(
    KeyboardStates& states, const std::vector<TypedCharacter>& characters) {
  std::vector<std::vector<KeyPress>> typed;
  for (const TypedCharacter& c : characters) {
    auto presses = typingIn(states, c.keysym);
    if (!presses) return c.character;
    typed.push_back(std::move(*presses));
  }
  return typed;
}

// The plan for `characters`, each of which some key carries, on the keyboard's states; else the
// first character it cannot type.
std::variant<KeyText, UntypedCharacter> planOn(KeyboardStates& states,
                                               const std::vector<TypedCharacter>& characters) {
  // What needs no care: each character typed alike whichever locks are on.
  auto plain = eachTyping(states, characters);
  if (auto* typed = std::get_if<std::vector<std::vector<KeyPress>>>(&plain)) {
    return KeyText{.characters = std::move(*typed)};
  }
  // Where the keymap has several layouts, a character that types alike in every one of them
  // whichever the locks needs no layout to be known.
  const UntypedCharacter::Why why =
      states.severalLayouts() ? UntypedCharacter::Why::kLayout : UntypedCharacter::Why::kLockState;
  const UntypedCharacter lockState{std::get<char32_t>(plain), why};

  // Caps Lock held: its lock in effect whatever it was.
  const auto capsKey = states.capsLockKey();
  if (!capsKey) return lockState;
  KeyText text{.before = {{*capsKey, true}},
               .after = {{*capsKey, false}, {*capsKey, true}, {*capsKey, false}}};
  for (const KeyPress& p : text.before) states.press(p);
  if (!states.capsInEffect()) return lockState;
  auto held = eachTyping(states, characters);
  if (const char32_t* c = std::get_if<char32_t>(&held)) return UntypedCharacter{*c, why};
  // Let go, and pressed once more: the locks as they were.
  for (const KeyPress& p : text.after) states.press(p);
  if (!states.locksAsAtStart()) return lockState;
  text.characters = std::move(std::get<std::vector<std::vector<KeyPress>>>(held));
  return text;
}

}  // namespace

std::optional<std::variant<KeyText, UntypedCharacter>> planKeyText(std::string_view keymap,
                                                                   std::string_view utf8) {
  const XkbKeymapPtr compiled = compileKeymap(keymap);
  if (!compiled) return std::nullopt;
  KeyboardStates states(compiled.get());
  if (!states.made()) return std::nullopt;
  const std::vector<TypedCharacter> characters = charactersTyping(utf8);
  for (const TypedCharacter& c : characters) {
    const auto dead = deadKeyMaking(c.keysym);
    if (!states.anyKeyCarries(c.keysym) && !(dead && states.anyKeyCarries(*dead))) {
      return UntypedCharacter{c.character, UntypedCharacter::Why::kNoKey};
    }
  }
  auto plan = planOn(states, characters);
  auto* refused = std::get_if<UntypedCharacter>(&plan);
  if (refused && refused->why == UntypedCharacter::Why::kLockState) {
    // Caps Lock alone is why where the character types alike whenever the lock is off.
    KeyboardStates capsOff(compiled.get(), false);
    const auto c = std::find_if(characters.begin(), characters.end(), [&](const TypedCharacter& t) {
      return t.character == refused->character;
    });
    if (capsOff.made() && c != characters.end() && typingIn(capsOff, c->keysym)) {
      refused->why = UntypedCharacter::Why::kCapsLock;
    }
  }
  return plan;
}

std::optional<std::variant<LayoutKey, UnpressedKey>> planKey(std::string_view keymap,
                                                             std::uint32_t keysym, bool shortcut) {
  const XkbKeymapPtr compiled = compileKeymap(keymap);
  if (!compiled) return std::nullopt;
  // The level's keys and the key down; the rest lets go.
  const auto keyIndex = [](const std::vector<KeyPress>& presses) {
    return (presses.size() - 2) / 2;
  };
  const auto split = [&](const std::vector<KeyPress>& presses) {
    const auto held = std::ptrdiff_t(keyIndex(presses));
    return LayoutKey{.down = {presses.begin(), presses.begin() + held + 1},
                     .up = {presses.begin() + held + 1, presses.end()}};
  };
  if (!shortcut) {
    // As a text of that one symbol: with Caps Lock held where that makes it alike, the lock
    // given back as it was once the key is let go.
    KeyboardStates every(compiled.get());
    if (!every.made()) return std::nullopt;
    if (!every.anyKeyCarries(keysym)) return UnpressedKey{UnpressedKey::Why::kNoKey};
    const auto plan = planOn(every, {{char32_t(0), keysym}});
    if (const auto* refused = std::get_if<UntypedCharacter>(&plan)) {
      return UnpressedKey{refused->why == UntypedCharacter::Why::kLayout
                              ? UnpressedKey::Why::kLayout
                              : UnpressedKey::Why::kLockState};
    }
    const KeyText& text = std::get<KeyText>(plan);
    LayoutKey key = split(text.characters.front());
    key.down.insert(key.down.begin(), text.before.begin(), text.before.end());
    key.up.insert(key.up.end(), text.after.begin(), text.after.end());
    return key;
  }
  const xkb_layout_index_t layouts = xkb_keymap_num_layouts(compiled.get());
  std::optional<std::vector<KeyPress>> presses;
  for (xkb_layout_index_t layout = 0; layout < layouts && !presses; ++layout) {
    KeyboardStates state(compiled.get(), layout);
    if (!state.made()) return std::nullopt;
    presses = state.typing(keysym);
  }
  if (!presses) return UnpressedKey{UnpressedKey::Why::kNoKey};
  // A layout that has the symbol elsewhere, if it is the one in use, takes this key for another
  // shortcut (US's "z" key is French's "w": ctrl+w).
  const xkb_keycode_t key = (*presses)[keyIndex(*presses)].keycode;
  for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
    if (layoutCarries(compiled.get(), keysym, layout) &&
        !keyCarries(compiled.get(), key, keysym, layout)) {
      return UnpressedKey{UnpressedKey::Why::kKeyDiffers};
    }
  }
  return split(*presses);
}

}  // namespace tolvin
