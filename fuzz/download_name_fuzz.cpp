// Fuzz target: a download name a page suggests. The name kept is a single, visible, non-hidden
// name of valid UTF-8 within the length limit, cleaning it again changes nothing, and the free
// name found beside taken ones is not taken.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz_check.h"
#include "web/download_name.h"

namespace {

std::string utf8(char32_t c) {
  if (c < 0x800) return {char(0xc0 | (c >> 6)), char(0x80 | (c & 0x3f))};
  return {char(0xe0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3f)), char(0x80 | (c & 0x3f))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view suggested(reinterpret_cast<const char*>(data), size);
  const std::string name = tolvin::cleanDownloadName(suggested);
  require(!name.empty() && name.size() <= 240, "a name of 1 to 240 bytes");
  require(tolvin::decodeUtf8Lossy(name) == name, "a name of valid UTF-8");
  require(name.find_first_of("/\\") == std::string::npos, "one name, no folders");
  require(name.front() != '.' && name.front() != ' ' && name.back() != ' ',
          "no hidden name, no surrounding spaces");
  for (const unsigned char c : name) require(c >= 0x20 && c != 0x7f, "no control characters");
  for (const char32_t mark :
       {0x200e, 0x200f, 0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069}) {
    require(name.find(utf8(mark)) == std::string::npos, "no marks that reorder text");
  }
  for (char32_t c1 = 0x80; c1 <= 0x9f; ++c1) {
    require(name.find(utf8(c1)) == std::string::npos, "no C1 control characters");
  }
  require(tolvin::cleanDownloadName(name) == name, "a clean name stays as it is");

  const std::set<std::string> taken = {name, tolvin::cleanDownloadName(name + " 2"), "download"};
  const std::string free =
      tolvin::freeDownloadName(name, [&](const std::string& n) { return taken.count(n) > 0; });
  require(taken.count(free) == 0, "a free name is not taken");
  return 0;
}
