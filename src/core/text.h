#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// Text lengths count user-perceived characters (extended grapheme clusters), never bytes.

bool isValidUtf8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

// Safe to write to a terminal: control characters (C0, DEL, C1: ESC and CSI start escape
// sequences), the bidirectional embeddings, overrides and isolates (U+202A..U+202E,
// U+2066..U+2069: they reorder what is shown after them) and invalid sequences become U+FFFD.
std::string withoutControlCharacters(std::string_view bytes);

// Decodes one chunk of a byte stream. A character cut at the end of the chunk is kept in
// `carry` and completed by the next chunk instead of becoming U+FFFD.
std::string decodeUtf8Chunk(std::string& carry, std::string_view chunk);

// The text cut at grapheme-cluster boundaries; each view points into `s`.
std::vector<std::string_view> graphemes(std::string_view s);
std::size_t charCount(std::string_view s);
std::string firstChars(std::string_view s, std::size_t n);
std::string lastChars(std::string_view s, std::size_t n);
// Consecutive pieces of at most n characters; an empty text gives no pieces.
std::vector<std::string> chunked(std::string_view s, std::size_t n);

// Every "\n" becomes a space, spaces and tabs are trimmed at both ends, and a text longer than
// `limit` characters keeps its first `limit` followed by "…".
std::string oneLine(std::string_view s, std::size_t limit = 140);

// Trims spaces and tabs only.
std::string_view trimSpacesTabs(std::string_view s);
// Trims every kind of white space, newlines included.
std::string_view trimWhitespace(std::string_view s);
// Unicode lower case.
std::string toLower(std::string_view s);
// The text with & < > " ' written as HTML entities: safe in element text and quoted attributes.
std::string htmlEscape(std::string_view s);
// Splits at every occurrence of `sep`; empty pieces are dropped when asked.
std::vector<std::string> split(std::string_view s, std::string_view sep, bool dropEmpty);
std::string join(const std::vector<std::string>& pieces, std::string_view sep);
bool startsWith(std::string_view s, std::string_view prefix);

// "/home/p/x" → "~/x" for home "/home/p"; other paths unchanged.
std::string abbreviateTilde(std::string_view path, std::string_view home);
// "~" and "~/x" → under home; other paths ("~user" included) unchanged.
std::string expandTilde(std::string_view path, std::string_view home);

}  // namespace tolvin
