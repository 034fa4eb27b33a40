/*
 * Finds the bundle around an executable by matching folder names upwards, then looking for
 * Info.plist on disk; for the running process the path comes from /proc.
 */
#include "update/bundle_layout.h"

#include <system_error>

namespace tolvin {
namespace fs = std::filesystem;

std::optional<fs::path> bundleOfExecutable(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  const fs::path contents = folder.parent_path();
  if (folder.filename() != "Linux" || contents.filename() != "Contents") return std::nullopt;
  const fs::path bundle = contents.parent_path();
  std::error_code ec;
  // A relative Contents/Linux/tolvin passes the name check but leaves this path empty.
  if (bundle.empty() || !fs::is_regular_file(bundle / kBundleInfoPlist, ec)) return std::nullopt;
  return bundle;
}

std::optional<fs::path> runningBundle() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return bundleOfExecutable(self);
}

}  // namespace tolvin
