// Fuzz target: the lenient JSON reader, on any bytes. What it reads is what the strict parser
// reads whenever that one succeeds, and anything it reads can be written out again as JSON
// (every text in it is UTF-8) and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/lenient_json.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tolvin::Json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Json lenient = tolvin::parseJsonLenient(text);
  const Json strict = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!strict.is_discarded()) require(lenient == strict, "well-formed JSON reads as it is");
  if (lenient.is_discarded()) return 0;
  const std::string written = lenient.dump();  // throws on text that is not UTF-8
  require(Json::parse(written) == lenient, "what is read writes out and reads back the same");
  return 0;
}
