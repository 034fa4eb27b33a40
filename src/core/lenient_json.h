#pragma once

#include <string_view>

#include "core/args.h"

namespace tolvin {

// Parses JSON as a peer may really send it: text that is well-formed but for strings holding
// bytes that are not UTF-8 or unpaired surrogate escapes ("\udc80") parses, with each such
// character read as U+FFFD. Anything else that is not JSON gives a discarded value.
Json parseJsonLenient(std::string_view text);

}  // namespace tolvin
