/*
 * Turns text into the keysyms that type it, and finds what a given keymap cannot type. Text is
 * walked one code point at a time, and the typing list and the check both map characters through
 * the same function, so they agree on which have a keysym. The keysym set read from a keymap is
 * what the check takes as typable.
 */
#include "platform/typed_keysyms.h"

#include <utf8proc.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <memory>

#include "platform/xkb_keymap.h"

namespace tolvin {
namespace {

// Calls `f` with each character of UTF-8 text, skipping bytes that are not UTF-8; stops when
// `f` returns false.
template <typename F>
void forEachCharacter(std::string_view utf8, F&& f) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data() + i),
                         utf8proc_ssize_t(utf8.size() - i), &cp);
    // A negative result marks bytes that are not UTF-8. Stepping one byte keeps the loop moving
    // and picks up the next good character: FF 61 still gives "a".
    if (n <= 0) {
      ++i;
      continue;
    }
    i += std::size_t(n);
    if (!f(char32_t(cp))) return;
  }
}

}  // namespace

std::optional<std::uint32_t> keysymTyping(char32_t c) {
  // xkbcommon gives Linefeed for "\n", which no keymap has a key for.
  if (c == '\n' || c == '\r') return XKB_KEY_Return;
  if (c == '\t') return XKB_KEY_Tab;
  // Both control ranges and DEL stop here: U+0085 gives none, U+00A0 goes on to xkbcommon.
  if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c > 0x10ffff) return std::nullopt;
  const xkb_keysym_t keysym = xkb_utf32_to_keysym(c);
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return keysym;
}

std::vector<TypedCharacter> charactersTyping(std::string_view utf8) {
  std::vector<TypedCharacter> out;
  forEachCharacter(utf8, [&](char32_t c) {
    if (const auto keysym = keysymTyping(c)) out.push_back({c, *keysym});
    return true;
  });
  return out;
}

std::vector<std::uint32_t> keysymsTyping(std::string_view utf8) {
  std::vector<std::uint32_t> out;
  for (const TypedCharacter& c : charactersTyping(utf8)) out.push_back(c.keysym);
  return out;
}

std::optional<std::set<std::uint32_t>> keymapKeysyms(std::string_view keymapText) {
  const XkbKeymapPtr keymap = compileKeymap(keymapText);
  if (!keymap) return std::nullopt;
  std::set<std::uint32_t> out;
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap.get());
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap.get()); code <= last; ++code) {
    // Keycodes in the range may have no key behind them; the calls below need a layout 0.
    if (xkb_keymap_num_layouts_for_key(keymap.get(), code) == 0) continue;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), code, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(keymap.get(), code, 0, level, &syms);
      // A level can hold several keysyms, or none, when n is 0.
      for (int i = 0; i < n; ++i) out.insert(syms[i]);
    }
  }
  return out;
}

std::optional<char32_t> firstUntypable(std::string_view utf8,
                                       const std::set<std::uint32_t>& typable) {
  std::optional<char32_t> found;
  forEachCharacter(utf8, [&](char32_t c) {
    const auto keysym = keysymTyping(c);
    // A character without a keysym is passed over, not reported: with only "a" typable, "a",
    // U+0001, "é" gives "é". Setting found ends the walk.
    if (keysym && typable.count(*keysym) == 0) found = c;
    return !found;
  });
  return found;
}

std::string describeCharacter(char32_t c) {
  utf8proc_uint8_t bytes[4] = {};
  const auto n = utf8proc_encode_char(utf8proc_int32_t(c), bytes);
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
  // The encoder writes no terminating NUL, so the length comes from n.
  return "\"" + std::string(reinterpret_cast<const char*>(bytes), std::size_t(n)) + "\" (" + code +
         ")";
}

std::string describeKeysym(std::uint32_t keysym) {
  // F5 has no character and gives 0, while Return gives 0x0d; both fall below 0x20 and are named
  // as keys.
  if (const char32_t c = xkb_keysym_to_utf32(keysym); c >= 0x20 && c != 0x7f) {
    return describeCharacter(c);
  }
  char name[64];
  // A negative result means no name was written, so the number stands in.
  if (xkb_keysym_get_name(keysym, name, sizeof name) < 0) {
    std::snprintf(name, sizeof name, "0x%x", unsigned(keysym));
  }
  return std::string("the ") + name + " key";
}

}  // namespace tolvin
