#include "agent/key_table.h"

#include <map>

#include "core/text.h"
#include "platform/display.h"

namespace tolvin {

std::optional<unsigned long> keysymFor(const std::string& name) {
  static const std::map<std::string, unsigned long> keys = [] {
    std::map<std::string, unsigned long> m = {
        {"return", 0xff0d},
        {"enter", 0xff0d},
        {"tab", 0xff09},
        {"space", 0x20},
        {"delete", 0xff08},
        {"backspace", 0xff08},
        {"escape", 0xff1b},
        {"esc", 0xff1b},
        {"left", 0xff51},
        {"right", 0xff53},
        {"down", 0xff54},
        {"up", 0xff52},
        {"home", 0xff50},
        {"end", 0xff57},
        {"pageup", 0xff55},
        {"pagedown", 0xff56},
        {"forwarddelete", 0xffff},
        {"f1", 0xffbe},
        {"f2", 0xffbf},
        {"f3", 0xffc0},
        {"f4", 0xffc1},
        {"f5", 0xffc2},
    };
    for (char c = 'a'; c <= 'z'; ++c) m[std::string(1, c)] = static_cast<unsigned long>(c);
    for (char c = '0'; c <= '9'; ++c) m[std::string(1, c)] = static_cast<unsigned long>(c);
    return m;
  }();
  const auto it = keys.find(name);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

bool typesCharacter(const std::string& name) {
  // The letters, the digits and space are the keys whose keysyms are characters.
  const auto keysym = keysymFor(name);
  return keysym && *keysym >= 0x20 && *keysym < 0x7f;
}

std::uint64_t modifierFlags(const std::vector<std::string>& names) {
  std::uint64_t out = 0;
  for (const auto& n : names) {
    if (n == "cmd" || n == "command" || n == "super" || n == "meta") out |= kCommandFlag;
    if (n == "ctrl" || n == "control") out |= kControlFlag;
    if (n == "alt" || n == "option") out |= kOptionFlag;
    if (n == "shift") out |= kShiftFlag;
  }
  return out;
}

std::vector<std::string> clickModifiers(const std::string& text) {
  return split(toLower(text), "+", true);
}

std::optional<KeyCombination> readKeyCombination(const std::string& combination) {
  std::vector<std::string> pieces;
  for (const auto& p : split(toLower(combination), "+", true)) {
    pieces.emplace_back(trimSpacesTabs(p));
  }
  if (pieces.empty()) return std::nullopt;
  const auto keysym = keysymFor(pieces.back());
  if (!keysym) return std::nullopt;
  KeyCombination read{.key = pieces.back(), .keysym = *keysym};
  pieces.pop_back();
  read.flags = modifierFlags(pieces);
  read.modifiers = std::move(pieces);
  return read;
}

}  // namespace tolvin
