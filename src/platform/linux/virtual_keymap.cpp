#include "platform/linux/virtual_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>

#include "core/error.h"

namespace tolvin {
namespace {

constexpr const char* kDomain = "xkbcommon";

std::uint32_t maskOf(xkb_keymap* keymap, const char* name) {
  const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
  return index == XKB_MOD_INVALID ? 0 : std::uint32_t(1) << index;
}

std::string keysymName(std::uint32_t keysym) {
  char name[64];
  xkb_keysym_get_name(keysym, name, sizeof name);
  return name;
}

}  // namespace

void VirtualKeymap::ContextFree::operator()(xkb_context* c) const {
  xkb_context_unref(c);
}
void VirtualKeymap::KeymapFree::operator()(xkb_keymap* k) const {
  xkb_keymap_unref(k);
}

VirtualKeymap::VirtualKeymap() : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
  if (!context_) throw Error(kDomain, 1, "Cannot make a keyboard context.");
  const xkb_rule_names names{
      .rules = "evdev", .model = "pc105", .layout = "us", .variant = "", .options = ""};
  const std::unique_ptr<xkb_keymap, KeymapFree> keymap(
      xkb_keymap_new_from_names(context_.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) throw Error(kDomain, 2, "Cannot compile the US keymap.");
  const std::unique_ptr<char, decltype(&std::free)> text(
      xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &std::free);
  if (!text) throw Error(kDomain, 3, "Cannot write the US keymap out.");
  baseText_ = text.get();
  shift_ = maskOf(keymap.get(), XKB_MOD_NAME_SHIFT);
  control_ = maskOf(keymap.get(), XKB_MOD_NAME_CTRL);
  alt_ = maskOf(keymap.get(), XKB_MOD_NAME_ALT);
  super_ = maskOf(keymap.get(), XKB_MOD_NAME_LOGO);

  // Each keysym's key with the fewest modifiers, the lowest keycode among equals; keys with
  // a name and no symbols are the spare ones. Keycodes above 255 are left alone: X clients
  // (XWayland) cannot have them.
  xkb_keymap* k = keymap.get();
  const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(k), 255);
  for (xkb_keycode_t code = xkb_keymap_min_keycode(k); code <= last; ++code) {
    const char* name = xkb_keymap_key_get_name(k, code);
    if (xkb_keymap_num_layouts_for_key(k, code) == 0) {
      if (name && spare_.size() < kMaxBound) spare_.emplace_back(code, name);
      continue;
    }
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(k, code, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(k, code, 0, level, &syms) != 1) continue;
      xkb_mod_mask_t masks[4] = {};
      const std::size_t n = xkb_keymap_key_get_mods_for_level(k, code, 0, level, masks, 4);
      if (n == 0) continue;
      const Key key{code, masks[0]};
      const auto [at, added] = base_.emplace(syms[0], key);
      if (!added && __builtin_popcount(key.mods) < __builtin_popcount(at->second.mods)) {
        at->second = key;
      }
    }
  }
  text_ = baseText_;
}

VirtualKeymap::~VirtualKeymap() = default;

std::optional<VirtualKeymap::Key> VirtualKeymap::find(std::uint32_t keysym) const {
  if (const auto at = base_.find(keysym); at != base_.end()) return at->second;
  for (const auto& [code, binding] : bound_) {
    if (binding.keysym == keysym) return Key{code, 0};
  }
  return std::nullopt;
}

std::optional<VirtualKeymap::Placed> VirtualKeymap::place(std::uint32_t keysym,
                                                          const std::set<std::uint32_t>& held) {
  if (const auto at = base_.find(keysym); at != base_.end()) return Placed{at->second, false};
  const auto bound = bind(keysym, held);
  if (!bound) return std::nullopt;
  if (bound->second) rebuild();
  return Placed{Key{bound->first, 0}, bound->second};
}

bool VirtualKeymap::prepare(const std::vector<std::uint32_t>& keysyms,
                            const std::set<std::uint32_t>& held) {
  // Those bound here are the most recently used: a later one of these takes an older key
  // first, and none once every spare key holds one of them.
  std::set<std::uint32_t> keep = held;
  bool changed = false;
  for (const std::uint32_t keysym : keysyms) {
    if (base_.count(keysym)) continue;
    if (keep.size() - held.size() >= spare_.size()) break;
    const auto bound = bind(keysym, keep);
    if (!bound) break;
    keep.insert(bound->first);
    changed = changed || bound->second;
  }
  if (changed) rebuild();
  return changed;
}

std::optional<std::pair<std::uint32_t, bool>> VirtualKeymap::bind(
    std::uint32_t keysym, const std::set<std::uint32_t>& held) {
  for (auto& [code, binding] : bound_) {
    if (binding.keysym == keysym) {
      binding.lastUse = ++uses_;
      return std::pair(code, false);
    }
  }
  // A spare key never bound, else the least recently used one not pressed now.
  std::optional<std::uint32_t> chosen;
  for (const auto& [code, name] : spare_) {
    if (!bound_.count(code)) {
      chosen = code;
      break;
    }
  }
  if (!chosen) {
    std::uint64_t oldest = UINT64_MAX;
    for (const auto& [code, binding] : bound_) {
      if (!held.count(code) && binding.lastUse < oldest) {
        oldest = binding.lastUse;
        chosen = code;
      }
    }
  }
  if (!chosen) return std::nullopt;
  bound_[*chosen] = Binding{keysym, ++uses_};
  return std::pair(*chosen, true);
}

std::uint32_t VirtualKeymap::modifierMask(std::uint32_t keysym) const {
  switch (keysym) {
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
      return shift_;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
      return control_;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R:
      return alt_;
    case XKB_KEY_Super_L:
    case XKB_KEY_Super_R:
    case XKB_KEY_Hyper_L:
    case XKB_KEY_Hyper_R:
      return super_;
    default:
      return 0;
  }
}

void VirtualKeymap::rebuild() {
  // The US keymap's text with the bound keys added at the end of its symbols section, which
  // is the last section: the text ends "};" (the symbols) then "};" (the keymap).
  const std::size_t keymapEnd = baseText_.rfind("};");
  const std::size_t symbolsEnd = keymapEnd == std::string::npos || keymapEnd == 0
                                     ? std::string::npos
                                     : baseText_.rfind("};", keymapEnd - 1);
  if (symbolsEnd == std::string::npos) throw Error(kDomain, 4, "The US keymap has no symbols.");
  std::string keys;
  for (const auto& [code, binding] : bound_) {
    const auto spare = std::find_if(spare_.begin(), spare_.end(),
                                    [&, c = code](const auto& s) { return s.first == c; });
    keys += "\tkey <" + spare->second + "> { [ " + keysymName(binding.keysym) + " ] };\n";
  }
  std::string text = baseText_;
  text.insert(symbolsEnd, keys);
  // The compositor compiles it as well; a text that does not compile would leave the keyboard
  // typing nothing.
  const std::unique_ptr<xkb_keymap, KeymapFree> check(xkb_keymap_new_from_string(
      context_.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!check) throw Error(kDomain, 5, "The virtual keyboard's keymap does not compile.");
  text_ = std::move(text);
}

}  // namespace tolvin
