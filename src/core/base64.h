#pragma once

#include <string>
#include <string_view>

namespace tolvin {

// Standard Base64 with padding and no line breaks.
std::string base64Encode(std::string_view bytes);

}  // namespace tolvin
