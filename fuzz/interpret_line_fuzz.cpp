// Fuzz target: coding tools' output, fed in arbitrary chunks, and the text helpers it uses.
// Must never crash, hang or let memory run away.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "coder/interpretation.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string carry;
  const std::string text = tolvin::decodeUtf8Chunk(carry, bytes);
  for (const std::string& line : tolvin::split(text, "\n", true)) {
    (void)tolvin::interpretLine("claude", "/home/p/proj", line);
    (void)tolvin::interpretLine("codex", "/home/p/proj", line);
  }
  (void)tolvin::oneLine(text);
  (void)tolvin::chunked(text, 20);
  (void)tolvin::lastChars(text, 2000);
  return 0;
}
