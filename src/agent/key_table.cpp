#include "agent/key_table.h"

#include <map>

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

}  // namespace tolvin
