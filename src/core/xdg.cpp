/*
 * Works out the base folders from the environment anew on each call, caching nothing; an unset,
 * empty or relative home variable falls back to a folder under homeDirectory().
 */
#include "core/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/text.h"

namespace tolvin {
namespace {

std::filesystem::path xdgDir(const char* variable, const char* fallback) {
  const char* v = std::getenv(variable);
  // Relative values are invalid and must be ignored.
  if (v != nullptr && v[0] == '/') return v;
  return std::filesystem::path(homeDirectory()) / fallback;
}

}  // namespace

std::string homeDirectory() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    // Copied at once, since a later getpwuid call may overwrite the record.
    home = pw->pw_dir;
  } else {
    home = "/";
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // "/home/p//" is now "/home/p", while "/" stays whole because the loop stops at one character.
  return home;
}

std::filesystem::path xdgConfigHome() {
  return xdgDir("XDG_CONFIG_HOME", ".config");
}
std::filesystem::path xdgDataHome() {
  return xdgDir("XDG_DATA_HOME", ".local/share");
}
std::filesystem::path xdgStateHome() {
  return xdgDir("XDG_STATE_HOME", ".local/state");
}

std::vector<std::filesystem::path> xdgDataDirs() {
  const char* v = std::getenv("XDG_DATA_DIRS");
  const std::string list = v != nullptr && v[0] != '\0' ? v : "/usr/local/share/:/usr/share/";
  std::vector<std::filesystem::path> dirs;
  for (const std::string& dir : split(list, ":", true)) {
    // dir[0] exists because split dropped the empty pieces, as in "/a::/b"; order and duplicates
    // are kept.
    if (dir[0] == '/') dirs.emplace_back(dir);
  }
  return dirs;
}

}  // namespace tolvin
