#include "update/staging.h"

#include <sys/stat.h>

#include "core/error.h"
#include "core/xdg.h"

namespace tolvin {
namespace fs = std::filesystem;

fs::path updatesFolder() {
  return xdgDataHome() / "Tolvin" / "Updates";
}

std::optional<fs::path> stagingFolder(const fs::path& updates, std::string_view version) {
  if (version.empty() || version == "." || version == "..") return std::nullopt;
  for (const char c : version) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  return updates / fs::path(std::string(version));
}

void rebuildStagingFolder(const fs::path& staging) {
  std::error_code ec;
  fs::remove_all(staging, ec);  // removes links themselves, never what they point to
  fs::create_directories(staging.parent_path(), ec);
  if (::mkdir(staging.c_str(), 0700) != 0)
    throw posixError(errno, "cannot make " + staging.string());
}

}  // namespace tolvin
