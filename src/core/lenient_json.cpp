#include "core/lenient_json.h"

#include <cctype>
#include <string>

#include "core/text.h"

namespace tolvin {
namespace {

// The value of the four hex digits at `at`, or -1.
long hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!std::isxdigit(c)) return -1;
    v = v * 16 + (std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return v;
}

// Unpaired surrogate escapes inside strings become "\ufffd"; everything else is copied.
std::string replaceLoneSurrogates(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (!inString) {
      inString = c == '"';
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= s.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (s[i + 1] != 'u') {  // a two-character escape, "\\" and "\"" included
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    const long v = hex4(s, i + 2);
    if (v < 0xD800 || v > 0xDFFF) {  // not a surrogate (or not an escape: left to the parser)
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    const bool high = v <= 0xDBFF;
    const bool paired = high && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' &&
                        hex4(s, i + 8) >= 0xDC00 && hex4(s, i + 8) <= 0xDFFF;
    if (paired) {
      out.append(s.substr(i, 12));
      i += 12;
    } else {
      out.append("\\ufffd");
      i += 6;
    }
  }
  return out;
}

}  // namespace

Json parseJsonLenient(std::string_view text) {
  Json strict = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!strict.is_discarded()) return strict;
  return Json::parse(replaceLoneSurrogates(decodeUtf8Lossy(text)), nullptr,
                     /*allow_exceptions=*/false);
}

}  // namespace tolvin
