#include "web/script_literal.h"

#include <cstdio>

#include "core/text.h"

namespace tolvin {

std::string quotedScriptString(std::string_view text) {
  const std::string utf8 = isValidUtf8(text) ? std::string(text) : decodeUtf8Lossy(text);
  std::string out = "\"";
  out.reserve(utf8.size() + 2);
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    switch (c) {
      case '\\':
      case '"':
      case '\'':
        out += '\\';
        out += static_cast<char>(c);
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (c == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
        (utf8[i + 2] == '\xA8' || utf8[i + 2] == '\xA9')) {
      out += utf8[i + 2] == '\xA8' ? "\\u{2028}" : "\\u{2029}";
      i += 2;
      continue;
    }
    // NUL too: "\0" followed by a digit would be read as an octal escape.
    if (c < 0x20 || c == 0x7F || c == '<') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u{%02x}", c);
      out += escape;
      continue;
    }
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

}  // namespace tolvin
