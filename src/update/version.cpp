#include "update/version.h"

namespace tolvin {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The run of digits starting at `i`, advancing `i` past it.
std::string_view digitRun(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  return s.substr(start, i - start);
}

// Numeric order of two digit runs without converting them, so no length overflows.
std::strong_ordering compareNumbers(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering compareVersions(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const auto order = compareNumbers(digitRun(a, i), digitRun(b, j));
      if (order != std::strong_ordering::equal) return order;
      continue;
    }
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca <=> cb;
    ++i;
    ++j;
  }
  return (a.size() - i != 0) <=> (b.size() - j != 0);
}

}  // namespace tolvin
