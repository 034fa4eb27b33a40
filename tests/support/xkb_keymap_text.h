#pragma once

// Keymaps as a compositor sends them, compiled from this system's XKB layouts.
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace tolvin::testing {

// The text of the keymap of `layout` (and `variant`, `options`), with its NUL, as it comes;
// empty when the system has no such layout.
inline std::string keymapText(const char* layout, const char* variant = "",
                              const char* options = "") {
  const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
      xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
  const xkb_rule_names names{"evdev", "pc105", layout, variant, options};
  const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  if (!keymap) return "";
  char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string out(text, std::strlen(text) + 1);
  std::free(text);
  return out;
}

}  // namespace tolvin::testing
