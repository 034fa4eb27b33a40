#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct xkb_context;
struct xkb_keymap;

namespace tolvin {

// The keymap of a virtual keyboard of the agent's own (libxkbcommon): a US keyboard, plus keys
// of its own for keysyms the US keyboard lacks, each bound to a key it leaves spare. The least
// recently used such binding makes room for a new one, so the keymap stays small.
class VirtualKeymap {
 public:
  // Spare keys bound at most at once.
  static constexpr std::size_t kMaxBound = 64;

  // Throws an Error ("xkbcommon") when the US keymap cannot be compiled.
  VirtualKeymap();
  ~VirtualKeymap();
  VirtualKeymap(const VirtualKeymap&) = delete;
  VirtualKeymap& operator=(const VirtualKeymap&) = delete;

  struct Key {
    std::uint32_t keycode = 0;  // XKB's: the evdev code plus 8
    std::uint32_t mods = 0;     // the modifiers its level needs (Shift for "A")
    bool operator==(const Key&) const = default;
  };
  struct Placed {
    Key key;
    bool keymapChanged = false;  // a spare key was bound: text() is new
  };
  // The key typing `keysym`, binding a spare key to it when the keymap has none. None when
  // every spare key is bound to a key in `held` (pressed now).
  std::optional<Placed> place(std::uint32_t keysym, const std::set<std::uint32_t>& held);
  // Binds spare keys to those of `keysyms` that have none, in one new keymap, as many as
  // there are spare keys (not taking one in `held`): text about to be typed, whose keys then
  // need no keymap each. Whether the keymap changed.
  bool prepare(const std::vector<std::uint32_t>& keysyms, const std::set<std::uint32_t>& held);
  // The key typing `keysym` in the keymap as it is; binds nothing.
  std::optional<Key> find(std::uint32_t keysym) const;
  // The modifier a modifier's keysym sets (Shift for Shift_L, Mod4 for Super_R); 0 for others.
  std::uint32_t modifierMask(std::uint32_t keysym) const;

  // The keymap in XKB's text form, as a virtual keyboard uploads it.
  const std::string& text() const { return text_; }
  std::size_t spareKeys() const { return spare_.size(); }

 private:
  struct ContextFree {
    void operator()(xkb_context* c) const;
  };
  struct KeymapFree {
    void operator()(xkb_keymap* k) const;
  };
  struct Binding {
    std::uint32_t keysym = 0;
    std::uint64_t lastUse = 0;
  };

  // A spare key for `keysym`, bound now unless it was already (second: newly bound); the
  // text is not rebuilt. None when every spare key is in `held`.
  std::optional<std::pair<std::uint32_t, bool>> bind(std::uint32_t keysym,
                                                     const std::set<std::uint32_t>& held);
  void rebuild();

  std::unique_ptr<xkb_context, ContextFree> context_;
  std::string baseText_;
  std::map<std::uint32_t, Key> base_;                         // keysym → its key in the US keymap
  std::vector<std::pair<std::uint32_t, std::string>> spare_;  // keycode, name
  std::map<std::uint32_t, Binding> bound_;                    // spare keycode → keysym
  std::uint64_t uses_ = 0;
  std::uint32_t shift_ = 0, control_ = 0, alt_ = 0, super_ = 0;
  std::string text_;
};

}  // namespace tolvin
