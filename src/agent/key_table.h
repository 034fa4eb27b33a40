#pragma once

#include <optional>
#include <string>

namespace tolvin {

// The 58 key names an agent may press, as X keysyms. Names are lower case; there are no
// entries for punctuation, keys above F5 or the modifier keys themselves.
std::optional<unsigned long> keysymFor(const std::string& name);

}  // namespace tolvin
