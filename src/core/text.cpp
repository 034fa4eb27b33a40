/*
 * Text helpers over UTF-8 bytes, with utf8proc decoding the code points. Whatever counts or cuts
 * characters goes through boundaries, which works in grapheme clusters, so an accent is not cut
 * off its letter. Bytes that do not decode never make these functions fail: the lossy decoders put
 * U+FFFD in their place, while cutting and lowercasing keep them. Trimming and escaping compare
 * single bytes, which works because ASCII bytes do not occur inside a longer UTF-8 character.
 */
#include "core/text.h"

#include <utf8proc.h>

namespace tolvin {
namespace {

// Decodes one code point at `s`; returns its byte length, or a negative value when invalid.
utf8proc_ssize_t decodeOne(std::string_view s, utf8proc_int32_t* cp) {
  return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                          utf8proc_ssize_t(s.size()), cp);
}

void appendCodePoint(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), std::size_t(n));
}

// Byte offsets where each grapheme cluster starts, plus s.size() at the end.
std::vector<std::size_t> boundaries(std::string_view s) {
  // For n clusters this gets n + 1 entries, cluster k lying between entries k and k + 1; empty
  // text gives just {0}.
  std::vector<std::size_t> out;
  out.reserve(s.size() / 2 + 2);
  utf8proc_int32_t state = 0;
  utf8proc_int32_t prev = -1;
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = decodeOne(s.substr(i), &cp);
    if (n <= 0) {  // a stray byte stands alone
      out.push_back(i);
      // Forgetting the previous character makes the next valid one start a cluster, even if it is
      // a combining mark.
      prev = -1;
      state = 0;
      ++i;
      continue;
    }
    // The state carries what the two neighbours alone cannot tell, such as whether a regional
    // indicator completes a flag or begins the next one.
    if (prev < 0 || utf8proc_grapheme_break_stateful(prev, cp, &state)) out.push_back(i);
    prev = cp;
    i += std::size_t(n);
  }
  out.push_back(s.size());
  return out;
}

bool isSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}
bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = decodeOne(s.substr(i), &cp);
    if (n <= 0) return false;
    i += std::size_t(n);
  }
  return true;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII runs are copied as they are.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = decodeOne(bytes.substr(i), &cp);
    if (n <= 0) {
      // U+FFFD, one for each byte that does not decode: E2 82 without its third byte gives two.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(bytes.data() + i, std::size_t(n));
    i += std::size_t(n);
  }
  return out;
}

std::string withoutControlCharacters(std::string_view bytes) {
  const std::string text = decodeUtf8Lossy(bytes);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    // Never negative, since decodeUtf8Lossy has left only valid characters in text.
    const auto n = std::size_t(decodeOne(std::string_view(text).substr(i), &cp));
    // Control characters, newline and tab included, then the bidirectional embeddings, overrides
    // and isolates, which can change the order in which text is displayed.
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || (cp >= 0x202a && cp <= 0x202e) ||
        (cp >= 0x2066 && cp <= 0x2069)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

std::string decodeUtf8Chunk(std::string& carry, std::string_view chunk) {
  std::string bytes = std::move(carry);
  carry.clear();
  bytes.append(chunk);
  // Find where the last character starts; keep it back if its bytes are not all here yet.
  std::size_t start = bytes.size();
  // Three bytes back are enough: a lead byte four back already has the longest possible character
  // complete.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const unsigned char c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A chunk ending in E2 82 has back = 2 and need = 3, so both bytes wait in carry for the next
    // call. Bytes that can never lead a character are not held back and become U+FFFD at once.
    if (c >= 0xC2 && c <= 0xF4 && need > back) start = bytes.size() - back;
    break;
  }
  carry = bytes.substr(start);
  bytes.resize(start);
  return decodeUtf8Lossy(bytes);
}

// The views point into the bytes of s and are valid only as long as those are.
std::vector<std::string_view> graphemes(std::string_view s) {
  const auto b = boundaries(s);
  std::vector<std::string_view> out;
  out.reserve(b.size() - 1);
  for (std::size_t k = 0; k + 1 < b.size(); ++k) out.push_back(s.substr(b[k], b[k + 1] - b[k]));
  return out;
}

std::size_t charCount(std::string_view s) {
  return boundaries(s).size() - 1;
}

std::string firstChars(std::string_view s, std::size_t n) {
  const auto b = boundaries(s);
  if (n + 1 >= b.size()) return std::string(s);
  return std::string(s.substr(0, b[n]));
}

std::string lastChars(std::string_view s, std::size_t n) {
  const auto b = boundaries(s);
  const std::size_t count = b.size() - 1;
  if (n >= count) return std::string(s);
  // With five clusters and n = 2 this cuts at b[3], where the fourth begins.
  return std::string(s.substr(b[count - n]));
}

std::vector<std::string> chunked(std::string_view s, std::size_t n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  const auto b = boundaries(s);
  for (std::size_t k = 0; k + 1 < b.size(); k += n) {
    // The last piece may be shorter: five clusters with n = 2 give pieces of 2, 2 and 1.
    const std::size_t end = std::min(k + n, b.size() - 1);
    out.emplace_back(s.substr(b[k], b[end] - b[k]));
  }
  return out;
}

std::string oneLine(std::string_view s, std::size_t limit) {
  std::string flat(s);
  // Done before trimming, so newlines at either end go away with the spaces there.
  for (char& c : flat) {
    if (c == '\n') c = ' ';
  }
  std::string trimmed(trimSpacesTabs(flat));
  const auto b = boundaries(trimmed);
  if (b.size() - 1 <= limit) return trimmed;
  // The ellipsis is added after the limit characters kept, not counted among them.
  return trimmed.substr(0, b[limit]) + "\xE2\x80\xA6";
}

std::string_view trimSpacesTabs(std::string_view s) {
  while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpaceOrTab(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimWhitespace(std::string_view s) {
  while (!s.empty() && isWhite(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWhite(s.back())) s.remove_suffix(1);
  return s;
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(char(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = decodeOne(s.substr(i), &cp);
    if (n <= 0) {
      out.push_back(s[i++]);
      continue;
    }
    // Encoded anew because the lower-case form can differ in length: the Kelvin sign takes three
    // bytes, its "k" one.
    appendCodePoint(out, utf8proc_tolower(cp));
    i += std::size_t(n);
  }
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, bool dropEmpty) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    const std::string_view piece =
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    // "a,,b" split at "," gives "a", "" and "b", or just "a" and "b" with dropEmpty. Empty text
    // gives one empty piece, or none.
    if (!(dropEmpty && piece.empty())) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + sep.size();
  }
  return out;
}

std::string join(const std::vector<std::string>& pieces, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += sep;
    out += pieces[i];
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  // substr stops at the end of s, so a text shorter than the prefix simply compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

std::string abbreviateTilde(std::string_view path, std::string_view home) {
  // An empty home would otherwise match every absolute path, turning "/etc" into "~/etc".
  if (home.empty() || home == "/") return std::string(path);
  if (path == home) return "~";
  // The slash must follow directly, so home "/home/a" does not match "/home/ab/x".
  if (startsWith(path, home) && path.size() > home.size() && path[home.size()] == '/') {
    return "~" + std::string(path.substr(home.size()));
  }
  return std::string(path);
}

std::string expandTilde(std::string_view path, std::string_view home) {
  if (path == "~") return std::string(home);
  // "~name/x" stays as it is, since only the given home is known here.
  if (startsWith(path, "~/")) return std::string(home) + std::string(path.substr(1));
  return std::string(path);
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // One pass over the input, so the "&" of an entity just written is not escaped again.
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tolvin
