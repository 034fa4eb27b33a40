#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// Standard Base64 with padding and no line breaks.
std::string base64Encode(std::string_view bytes);
// The bytes of standard Base64 with its padding; none for anything else (line breaks, spaces,
// the URL-safe alphabet, a missing or misplaced "=").
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace tolvin
