#include "platform/keysym_text_plan.h"

#include <array>

#include "platform/typed_keysyms.h"
#include "platform/xkb_keymap.h"

namespace tolvin {
namespace {

constexpr xkb_layout_index_t kLayout = 0;

struct KeyPress {
  xkb_keycode_t keycode;
  xkb_level_index_t level;
};

// The desktop as it presses keys for keysyms, on a simulated keyboard state of the keymap.
class Desktop {
 public:
  explicit Desktop(xkb_keymap* keymap) : keymap_(keymap) {}

  // The key mutter presses for a keysym: the first that carries it, at its first level that
  // does. Mutter looks at every keycode but the last.
  std::optional<KeyPress> keyFor(xkb_keysym_t keysym) const {
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code < last; ++code) {
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, code, kLayout);
      for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap_, code, kLayout, level, &syms);
        for (int i = 0; i < n; ++i) {
          if (syms[i] == keysym) return KeyPress{code, level};
        }
      }
    }
    return std::nullopt;
  }

  // What the keysym's press types on `state`, which it leaves as it was: the key, inside the
  // level's modifier as mutter presses it (Shift for the second level, AltGr for the third,
  // none for the others).
  std::optional<xkb_keysym_t> types(xkb_state* state, xkb_keysym_t keysym) const {
    const auto key = keyFor(keysym);
    if (!key) return std::nullopt;
    std::optional<xkb_keycode_t> modifier;
    if (key->level == 1 || key->level == 2) {
      if (const auto m = keyFor(key->level == 1 ? XKB_KEY_Shift_L : XKB_KEY_ISO_Level3_Shift)) {
        modifier = m->keycode;
      }
    }
    if (modifier) xkb_state_update_key(state, *modifier, XKB_KEY_DOWN);
    xkb_state_update_key(state, key->keycode, XKB_KEY_DOWN);
    // As a client reads the key: Caps Lock's upper case included where the level leaves it.
    const xkb_keysym_t typed = xkb_state_key_get_one_sym(state, key->keycode);
    xkb_state_update_key(state, key->keycode, XKB_KEY_UP);
    if (modifier) xkb_state_update_key(state, *modifier, XKB_KEY_UP);
    return typed;
  }

  xkb_keymap* keymap() const { return keymap_; }

 private:
  xkb_keymap* keymap_;
};

xkb_mod_mask_t maskOf(xkb_keymap* keymap, const char* name) {
  const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
  return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t(1) << index;
}

// Whether a key of the keymap locks Caps Lock's modifier when pressed and let go: without one
// (its key made another Ctrl, say) the person cannot have turned it on.
bool capsCanLock(xkb_keymap* keymap) {
  const xkb_mod_mask_t caps = maskOf(keymap, XKB_MOD_NAME_CAPS);
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last; ++code) {
    const XkbStatePtr state(xkb_state_new(keymap));
    if (!state) return true;
    xkb_state_update_key(state.get(), code, XKB_KEY_DOWN);
    xkb_state_update_key(state.get(), code, XKB_KEY_UP);
    if ((xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED) & caps) != 0) return true;
  }
  return false;
}

// The keyboard as the person may have left it: Caps Lock on or off (where a key can lock it),
// and Num Lock on or off.
class LockStates {
 public:
  explicit LockStates(xkb_keymap* keymap) {
    const xkb_mod_mask_t caps = capsCanLock(keymap) ? maskOf(keymap, XKB_MOD_NAME_CAPS) : 0;
    const xkb_mod_mask_t num = maskOf(keymap, XKB_MOD_NAME_NUM);
    for (std::size_t i = 0; i < states_.size(); ++i) {
      locked_[i] = ((i & 1) != 0 ? caps : 0) | ((i & 2) != 0 ? num : 0);
      states_[i].reset(xkb_state_new(keymap));
      if (states_[i]) xkb_state_update_mask(states_[i].get(), 0, 0, locked_[i], 0, 0, kLayout);
    }
  }

  bool made() const {
    for (const auto& state : states_) {
      if (!state) return false;
    }
    return true;
  }

  // Whether `keysym` types itself in every state.
  bool typeAlike(const Desktop& desktop, xkb_keysym_t keysym) {
    for (const auto& state : states_) {
      if (desktop.types(state.get(), keysym) != keysym) return false;
    }
    return true;
  }

  // What `keysym` sent types in every state (the first's), when the same in all.
  std::optional<xkb_keysym_t> sameIn(const Desktop& desktop, xkb_keysym_t keysym) {
    std::optional<xkb_keysym_t> first;
    for (const auto& state : states_) {
      const auto typed = desktop.types(state.get(), keysym);
      if (!typed || (first && *typed != *first)) return std::nullopt;
      first = typed;
    }
    return first;
  }

  void press(xkb_keycode_t key, xkb_key_direction direction) {
    for (const auto& state : states_) xkb_state_update_key(state.get(), key, direction);
  }

  // Whether Caps Lock's modifier is in effect in every state.
  bool capsInEffect() const {
    for (const auto& state : states_) {
      if (xkb_state_mod_name_is_active(state.get(), XKB_MOD_NAME_CAPS, XKB_STATE_MODS_EFFECTIVE) !=
          1) {
        return false;
      }
    }
    return true;
  }

  // Whether each state's locks are as they were at the start.
  bool locksAsAtStart() const {
    for (std::size_t i = 0; i < states_.size(); ++i) {
      if (xkb_state_serialize_mods(states_[i].get(), XKB_STATE_MODS_LOCKED) != locked_[i]) {
        return false;
      }
    }
    return true;
  }

 private:
  std::array<XkbStatePtr, 4> states_;
  std::array<xkb_mod_mask_t, 4> locked_{};
};

// The keysyms to send under Caps Lock held (its key already down in `held`), each typing its
// character in every state; else the first character none types that way.
std::variant<std::vector<std::uint32_t>, char32_t> underCapsLock(
    const Desktop& desktop, LockStates& held, const std::vector<TypedCharacter>& characters) {
  std::vector<std::uint32_t> keysyms;
  for (const TypedCharacter& c : characters) {
    std::optional<xkb_keysym_t> sent;
    for (const xkb_keysym_t candidate :
         {xkb_keysym_t(c.keysym), xkb_keysym_to_lower(c.keysym), xkb_keysym_to_upper(c.keysym)}) {
      if (held.sameIn(desktop, candidate) == c.keysym) {
        sent = candidate;
        break;
      }
    }
    if (!sent) return c.character;
    keysyms.push_back(*sent);
  }
  return keysyms;
}

}  // namespace

std::optional<std::variant<KeysymText, UntypedCharacter>> planKeysymText(std::string_view keymap,
                                                                         std::string_view utf8) {
  const XkbKeymapPtr compiled = compileKeymap(keymap);
  if (!compiled) return std::nullopt;
  const Desktop desktop(compiled.get());
  LockStates states(compiled.get());
  if (!states.made()) return std::nullopt;
  const std::vector<TypedCharacter> characters = charactersTyping(utf8);

  // What needs no care: each character typed alike whichever locks are on.
  KeysymText plain;
  std::optional<TypedCharacter> needsCare;
  for (const TypedCharacter& c : characters) {
    const auto key = desktop.keyFor(c.keysym);
    if (!key) return UntypedCharacter{c.character, UntypedCharacter::Why::kNoKey};
    XkbStatePtr unlocked(xkb_state_new(compiled.get()));
    if (!unlocked || desktop.types(unlocked.get(), c.keysym) != c.keysym) {
      return UntypedCharacter{c.character, UntypedCharacter::Why::kOtherKey};
    }
    if (!needsCare && !states.typeAlike(desktop, c.keysym)) needsCare = c;
    plain.keysyms.push_back(c.keysym);
  }
  if (!needsCare) return plain;

  // Caps Lock held: its lock in effect whatever it was. Its key is pressed as mutter presses
  // the keysym (with no modifier, so only the key of its first level will do).
  const UntypedCharacter lockState{needsCare->character, UntypedCharacter::Why::kLockState};
  const auto capsKey = desktop.keyFor(XKB_KEY_Caps_Lock);
  if (!capsKey || capsKey->level != 0) return lockState;
  states.press(capsKey->keycode, XKB_KEY_DOWN);
  if (!states.capsInEffect()) return lockState;
  auto held = underCapsLock(desktop, states, characters);
  if (const char32_t* c = std::get_if<char32_t>(&held)) {
    return UntypedCharacter{*c, UntypedCharacter::Why::kLockState};
  }
  // Let go, and pressed once more: the locks as they were.
  states.press(capsKey->keycode, XKB_KEY_UP);
  states.press(capsKey->keycode, XKB_KEY_DOWN);
  states.press(capsKey->keycode, XKB_KEY_UP);
  if (!states.locksAsAtStart()) return lockState;
  return KeysymText{.holdCapsLock = true,
                    .keysyms = std::move(std::get<std::vector<std::uint32_t>>(held))};
}

}  // namespace tolvin
