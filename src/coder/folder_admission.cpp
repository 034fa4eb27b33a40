#include "coder/folder_admission.h"

#include <algorithm>
#include <filesystem>

#include "core/text.h"

namespace tolvin {

namespace fs = std::filesystem;

std::string canonicalPath(const std::string& path, const std::string& home, bool expandHome) {
  std::error_code ec;
  fs::path p = expandHome ? expandTilde(path, home) : path;
  p = fs::absolute(p, ec);
  // Links are resolved before ".." is applied, as the file system itself would.
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec) resolved = p.lexically_normal();
  std::string out = resolved.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> allowedFolder(const std::string& path,
                                         const std::vector<std::string>& folders,
                                         const std::string& home) {
  if (path.empty()) return std::nullopt;
  const std::string p = canonicalPath(path, home, true);
  std::error_code ec;
  if (!fs::is_directory(p, ec)) return std::nullopt;
  for (const std::string& f : folders) {
    const std::string fp = canonicalPath(f, home, false);
    if (p == fp) return p;
    const std::string prefix = !fp.empty() && fp.back() == '/' ? fp : fp + "/";
    if (startsWith(p, prefix)) return p;
  }
  return std::nullopt;
}

std::optional<std::string> resolveFolder(const std::string& name,
                                         const std::vector<std::string>& folders,
                                         const std::string& home) {
  if (name.find('/') != std::string::npos || startsWith(name, "~")) {
    return allowedFolder(name, folders, home);
  }
  const std::string n = toLower(name);
  for (const std::string& f : folders) {
    if (toLower(fs::path(f).filename().string()) == n) return allowedFolder(f, folders, home);
    std::error_code ec;
    std::vector<std::string> entries;
    for (fs::directory_iterator it(f, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(it->path().filename().string());
    }
    if (ec) continue;                           // a folder that cannot be listed is skipped
    std::sort(entries.begin(), entries.end());  // the listing's own order is arbitrary
    const auto match = std::find_if(entries.begin(), entries.end(),
                                    [&](const std::string& e) { return toLower(e) == n; });
    if (match == entries.end()) continue;
    if (auto found = allowedFolder(f + "/" + *match, folders, home)) return found;
  }
  return std::nullopt;
}

}  // namespace tolvin
