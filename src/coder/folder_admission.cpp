#include "coder/folder_admission.h"

#include <pwd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/text.h"

namespace tolvin {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> homeOfUser(const std::string& user) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

// The last component of a path written with or without a trailing "/"; "" for "/" itself.
std::string lastComponent(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return fs::path(path).filename().string();
}

}  // namespace

std::optional<std::string> expandHome(const std::string& path, const std::string& home) {
  if (!startsWith(path, "~")) return path;
  const std::size_t slash = path.find('/');
  const std::string user = path.substr(1, slash == std::string::npos ? slash : slash - 1);
  if (user.empty()) return expandTilde(path, home);
  const auto dir = homeOfUser(user);
  if (!dir) return std::nullopt;
  return *dir + (slash == std::string::npos ? "" : path.substr(slash));
}

std::string canonicalPath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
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
  const auto expanded = expandHome(path, home);
  if (!expanded) return std::nullopt;  // "~name" of nobody on this computer
  const std::string p = canonicalPath(*expanded);
  std::error_code ec;
  if (!fs::is_directory(p, ec)) return std::nullopt;
  for (const std::string& f : folders) {
    if (f.empty()) continue;  // an empty entry names no folder, least of all every folder
    const std::string fp = canonicalPath(f);
    if (p == fp) return p;
    // "/" stands for itself only: admitting everything below it would admit the computer.
    if (fp != "/" && startsWith(p, fp + "/")) return p;
  }
  return std::nullopt;
}

std::optional<std::string> resolveFolder(const std::string& name,
                                         const std::vector<std::string>& folders,
                                         const std::string& home) {
  if (name.find('/') != std::string::npos || startsWith(name, "~")) {
    return allowedFolder(name, folders, home);
  }
  if (name.empty()) return std::nullopt;
  const std::string n = toLower(name);
  for (const std::string& f : folders) {
    if (f.empty()) continue;
    if (toLower(lastComponent(f)) == n) return allowedFolder(f, folders, home);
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
