/*
 * Turns a suggested name into one fit for a folder, and finds a numbered variant when a name is in
 * use. Cleaning decodes first, then takes the last path component, drops hidden characters, trims
 * and shortens; the order matters, as later steps rely on earlier ones.
 */
#include "web/download_name.h"

#include "core/text.h"

namespace tolvin {
namespace {

constexpr std::size_t kMaxNameBytes = 240;

// Control characters (C0, DEL, C1) and the invisible marks that reorder text, which can make
// "report‮fdp.exe" read as "reportexe.pdf".
bool hiddenCharacter(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x200e && c <= 0x200f) ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Decodes one character of valid UTF-8 at `i`, moving `i` past it.
char32_t nextCharacter(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t len = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
  // The lead byte's mask narrows with the length: 0x1f for two bytes, 0x0f for three, 0x07 for
  // four. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xe9.
  char32_t c = len == 1 ? b : b & (0x3f >> (len - 1));
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += len;
  return c;
}

// The longest prefix of at most `limit` bytes that does not cut a character.
std::string_view prefixBytes(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  // While the first byte left out is a continuation byte, the cut falls inside a character and
  // moves back.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
  return s.substr(0, end);
}

std::string_view trimSpacesAndLeadingDots(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '.')) s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string cleanDownloadName(std::string_view suggested) {
  const std::string text = decodeUtf8Lossy(suggested);
  std::string_view last = text;
  if (const auto slash = last.find_last_of("/\\"); slash != std::string_view::npos) {
    last.remove_prefix(slash + 1);
  }
  std::string kept;
  for (std::size_t i = 0; i < last.size();) {
    const std::size_t start = i;
    if (!hiddenCharacter(nextCharacter(last, i))) kept.append(last.substr(start, i - start));
  }
  // Trimmed after the filtering, since a hidden character before a dot would otherwise shield it.
  std::string name(trimSpacesAndLeadingDots(kept));
  if (name.size() > kMaxNameBytes) {
    const auto dot = name.rfind('.');
    const std::size_t extBytes = dot == std::string::npos ? 0 : name.size() - dot;
    // A 300-byte name ending in ".pdf" keeps 236 bytes plus those 4. An ending of 120 bytes or
    // more is not kept as an extension.
    if (extBytes > 0 && extBytes < kMaxNameBytes / 2) {
      name = std::string(prefixBytes(name, kMaxNameBytes - extBytes)) + name.substr(dot);
    } else {
      name = std::string(prefixBytes(name, kMaxNameBytes));
    }
    name = std::string(trimSpacesAndLeadingDots(name));
  }
  return name.empty() ? "download" : name;
}

std::string freeDownloadName(std::string_view name,
                             const std::function<bool(const std::string&)>& taken) {
  std::string candidate(name);
  const auto dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  for (int n = 2; taken(candidate); ++n) {
    // The number comes on top of the length limit: a 240-byte name becomes 242 bytes.
    candidate = std::string(stem) + " " + std::to_string(n);
    if (!ext.empty()) candidate += "." + std::string(ext);
  }
  return candidate;
}

}  // namespace tolvin
