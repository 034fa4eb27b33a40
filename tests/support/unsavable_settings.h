#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace tolvin::testing {

// A settings file in `folder` that reads, and that other programs can rewrite in place, but that
// the store can never replace: its name leaves no room for the longer temporary name a write
// makes beside it. It stands for a file the person made read-only (a read-only folder or file
// system), which a test running as root could write anyway. Made with `text` in it.
inline std::filesystem::path unsavableSettings(const std::filesystem::path& folder,
                                               const std::string& text) {
  // 250 of the 255 bytes a name may have: "<name>.tmp-<pid>-<n>" cannot be made.
  const std::filesystem::path file = folder / (std::string(245, 's') + ".json");
  std::ofstream(file) << text;
  return file;
}

// Rewrites a file in place, as an editor or a script would.
inline void rewriteInPlace(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::trunc) << text;
}

}  // namespace tolvin::testing
