#include "core/open_writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/fd.h"

namespace tolvin {
namespace {

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirClose>;

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The access mode of an open descriptor from its fdinfo ("flags:\t0100001", octal).
bool writable(const std::string& fdinfoPath) {
  const std::optional<std::string> info = readFile(fdinfoPath.c_str());
  if (!info) return false;
  const std::size_t at = info->find("flags:");
  if (at == std::string::npos) return false;
  const long flags = std::strtol(info->c_str() + at + 6, nullptr, 8);
  return (flags & O_ACCMODE) != O_RDONLY;
}

}  // namespace

bool heldOpenForWriting(const std::filesystem::path& file) {
  struct stat target {};
  if (::stat(file.c_str(), &target) != 0) return false;
  std::error_code ec;
  const std::string wanted = std::filesystem::canonical(file, ec).string();
  if (ec) return false;
  const Dir proc(::opendir("/proc"));
  if (!proc) return false;
  while (const dirent* p = ::readdir(proc.get())) {
    if (!allDigits(p->d_name)) continue;
    const std::string base = std::string("/proc/") + p->d_name;
    const Dir fds(::opendir((base + "/fd").c_str()));
    if (!fds) continue;  // gone, or another user's
    while (const dirent* f = ::readdir(fds.get())) {
      if (!allDigits(f->d_name)) continue;
      // The link's text first: only a descriptor naming this path is worth a stat.
      char link[PATH_MAX];
      const ssize_t n = ::readlinkat(::dirfd(fds.get()), f->d_name, link, sizeof link);
      if (n <= 0 || std::string_view(link, std::size_t(n)) != wanted) continue;
      struct stat st {};
      if (::fstatat(::dirfd(fds.get()), f->d_name, &st, 0) != 0 || st.st_dev != target.st_dev ||
          st.st_ino != target.st_ino) {
        continue;
      }
      if (writable(base + "/fdinfo/" + f->d_name)) return true;
    }
  }
  return false;
}

}  // namespace tolvin
