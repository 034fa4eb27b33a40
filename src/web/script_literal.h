#pragma once

#include <string>
#include <string_view>

namespace tolvin {

// `text` as a double-quoted script string literal that the page's script engine reads back as
// exactly `text`, wherever the script is placed: backslashes and both quotes are escaped,
// control characters are written as escapes, "<" too (so neither "</script>" nor "<!--" can
// end or bend an HTML script element holding it), and so are U+2028 and U+2029 (line breaks
// to older engines). Bytes that are not UTF-8 become U+FFFD. Other characters stay as they are.
std::string quotedScriptString(std::string_view text);

}  // namespace tolvin
