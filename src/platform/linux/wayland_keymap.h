#pragma once

#include "platform/desktop_keymap.h"

namespace tolvin {

// The keymap the Wayland compositor gives its seat's keyboard, read over a connection of its
// own to WAYLAND_DISPLAY each time it is asked (the person may switch layouts at any time).
// Bounded: a compositor that does not answer reads as a keymap that cannot be read.
class WaylandSeatKeymap final : public DesktopKeymap {
 public:
  std::optional<std::set<std::uint32_t>> typableKeysyms() override;
  std::optional<std::string> keymapText() override;
  // Until the seat's keyboard tells this connection its keymap: the compositor told every
  // client of the keyboard before.
  bool awaitKeyboard() override;

 private:
  // The keymap; `seatSeen` says whether the compositor showed a seat to look at.
  std::optional<std::string> readKeymap(bool& seatSeen);
};

}  // namespace tolvin
