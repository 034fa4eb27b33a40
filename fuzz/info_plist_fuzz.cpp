// Fuzz target: a bundle's Info.plist, as the updater and the replaced-bundle check read its
// version: from memory and from the file alike, never a crash, whatever the bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "update/info_plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fs::path file =
      fs::temp_directory_path() / ("tolvin-plist-fuzz-" + std::to_string(getpid()) + ".plist");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto version = tolvin::plistString(bytes, tolvin::kShortVersionKey);
  (void)tolvin::plistString(bytes, "CFBundleIdentifier");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  require(tolvin::infoPlistString(file, tolvin::kShortVersionKey) == version,
          "the file reads as its bytes do");
  return 0;
}
