#include "platform/keyboard_plan.h"

#include <algorithm>
#include <set>

namespace tolvin {

std::optional<Keysym> keysymForCharacter(char32_t c) {
  if (c == '\n' || c == '\r') return 0xff0d;                                  // Return
  if (c == '\t') return 0xff09;                                               // Tab
  if ((c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff)) return Keysym(c);  // Latin-1
  if (c >= 0x100 && c <= 0x10ffff) return 0x01000000UL | Keysym(c);
  return std::nullopt;  // other control characters have no key
}

bool KeyboardMap::isSpare(int code) const {
  const Keysym* r = row(code);
  return std::all_of(r, r + perCode, [](Keysym s) { return s == 0; });
}

std::vector<int> KeyboardMap::spareKeycodes() const {
  std::vector<int> out;
  for (int code = low; code <= high(); ++code) {
    if (isSpare(code)) out.push_back(code);
  }
  return out;
}

std::map<Keysym, KeyStroke> keyStrokes(const KeyboardMap& map) {
  std::map<Keysym, KeyStroke> out;
  for (int level = 0; level < std::min(map.perCode, 2); ++level) {
    for (int code = map.low; code <= map.high(); ++code) {
      const Keysym s = map.row(code)[level];
      if (s != 0) out.emplace(s, KeyStroke{code, level == 1});
    }
  }
  return out;
}

std::vector<Keysym> nextLoan(const std::vector<Keysym>& upcoming, std::size_t from,
                             std::size_t capacity) {
  std::vector<Keysym> out;
  for (std::size_t i = from; i < upcoming.size() && out.size() < capacity; ++i) {
    if (std::find(out.begin(), out.end(), upcoming[i]) == out.end()) out.push_back(upcoming[i]);
  }
  return out;
}

std::vector<int> loanKeycodes(const std::vector<int>& spare, std::size_t count) {
  if (count == 0 || count > spare.size()) return {};
  std::size_t best = 0;
  for (std::size_t i = 1; i + count <= spare.size(); ++i) {
    if (spare[i + count - 1] - spare[i] < spare[best + count - 1] - spare[best]) best = i;
  }
  return {spare.begin() + std::ptrdiff_t(best), spare.begin() + std::ptrdiff_t(best + count)};
}

std::vector<Keysym> mappingRows(const KeyboardMap& current, int first, int last,
                                const std::map<int, Keysym>& lent, const std::vector<int>& spare) {
  const std::set<int> spareSet(spare.begin(), spare.end());
  std::vector<Keysym> rows;
  rows.reserve(std::size_t(last - first + 1) * current.perCode);
  for (int code = first; code <= last; ++code) {
    const auto l = lent.find(code);
    if (l != lent.end()) {
      rows.insert(rows.end(), {l->second, l->second});
      rows.insert(rows.end(), std::size_t(current.perCode - 2), 0);
    } else if (spareSet.count(code) != 0) {
      rows.insert(rows.end(), std::size_t(current.perCode), 0);
    } else {
      rows.insert(rows.end(), current.row(code), current.row(code) + current.perCode);
    }
  }
  return rows;
}

}  // namespace tolvin
