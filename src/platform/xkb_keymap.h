#pragma once

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string_view>

namespace tolvin {

struct XkbKeymapUnref {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
using XkbKeymapPtr = std::unique_ptr<xkb_keymap, XkbKeymapUnref>;

struct XkbStateUnref {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using XkbStatePtr = std::unique_ptr<xkb_state, XkbStateUnref>;

// An XKB keymap from its text form, as a compositor hands it over (a NUL at its end is no part
// of it); null when the text is not a keymap. Nothing of this machine's XKB files is read.
XkbKeymapPtr compileKeymap(std::string_view text);

}  // namespace tolvin
