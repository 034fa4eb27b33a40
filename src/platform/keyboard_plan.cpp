#include "platform/keyboard_plan.h"

#include <algorithm>
#include <functional>
#include <set>

namespace tolvin {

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

std::vector<std::pair<int, Keysym>> spareBindings(int first, int last,
                                                  const std::map<int, Keysym>& lent,
                                                  const std::vector<int>& spare) {
  std::vector<std::pair<int, Keysym>> out;
  for (const int code : spare) {
    if (code < first || code > last) continue;
    const auto l = lent.find(code);
    out.emplace_back(code, l != lent.end() ? l->second : 0);
  }
  return out;
}

namespace {

// The first keycode with `keysym` at level 1 of `group`, in the core map's order (groups 1
// and 2 take its first four columns).
std::optional<int> levelOneKey(const KeyboardMap& map, int group,
                               const std::function<bool(Keysym)>& wanted) {
  const int column = 2 * group;
  if (group < 0 || group > 1 || column >= map.perCode) return std::nullopt;
  for (int code = map.low; code <= map.high(); ++code) {
    if (wanted(map.row(code)[column])) return code;
  }
  return std::nullopt;
}

bool isLatinLetter(Keysym s) {
  return (s >= 'a' && s <= 'z') || (s >= 'A' && s <= 'Z');
}

}  // namespace

std::optional<int> shortcutKey(const KeyboardMap& map, Keysym keysym, int group) {
  if (group < 0 || group > 1) return std::nullopt;  // what that layout holds is not told
  const auto is = [keysym](Keysym s) { return s == keysym; };
  if (const auto own = levelOneKey(map, group, is)) return own;
  if (!isLatinLetter(keysym) || levelOneKey(map, group, isLatinLetter)) return std::nullopt;
  for (int other = 0; other <= 1; ++other) {
    if (other == group) continue;
    if (const auto code = levelOneKey(map, other, is)) return code;
  }
  return std::nullopt;
}

}  // namespace tolvin
