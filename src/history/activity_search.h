#pragma once

#include <initializer_list>
#include <string_view>

namespace tolvin {

// Whether every word of `search` (split at white space) occurs in one of `texts`, case ignored,
// in any order. A blank search finds everything. The store's queries and the window's search
// both find entries this way.
bool matchesSearchWords(std::string_view search, std::initializer_list<std::string_view> texts);

}  // namespace tolvin
