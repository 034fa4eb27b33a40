#include "update/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "core/error.h"

namespace tolvin {
namespace {

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The real folder `name` in `dir`, opened to be emptied: one of this user's that they may not
// read, search or write (left so by another program, or by hand) is given that first, since
// every update to the same version would otherwise stop at it. A link is never followed.
Fd openToEmpty(int dir, const std::string& name, const struct stat& st) {
  constexpr mode_t kOwnerAll = S_IRWXU;
  if ((st.st_mode & kOwnerAll) != kOwnerAll && st.st_uid == ::geteuid()) {
    // The folder itself, not a link put in its place since: only its inode can be named.
    const Fd inode(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inode) {
      const std::string self = "/proc/self/fd/" + std::to_string(inode.get());
      ::chmod(self.c_str(), (st.st_mode & 07777) | kOwnerAll);
    }
  }
  return openRealFolder(dir, name);
}

}  // namespace

Fd openRealFolder(int dir, const std::string& name) {
  return Fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void forEachEntry(int dir,
                  const std::function<void(const std::string& name, const struct stat&)>& each) {
  // The stream owns a descriptor of its own, so `dir` stays open and unmoved for the caller.
  Fd own(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) throw posixError(errno, "cannot read a folder");
  const std::unique_ptr<DIR, DirClose> stream(::fdopendir(own.get()));
  if (!stream) throw posixError(errno, "cannot read a folder");
  own.release();
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) throw posixError(errno, "cannot read a folder");
      return;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(stream.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      throw posixError(errno, "cannot read " + name);
    each(name, st);
  }
}

std::optional<std::string> readRealFile(int dir, std::string_view relative) {
  Fd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (folder) {
    const std::size_t slash = relative.find('/');
    const std::string name(relative.substr(0, slash));
    if (slash == std::string_view::npos) {
      const Fd file(
          ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat st {};
      if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
      return readAll(file.get());
    }
    folder = openRealFolder(folder.get(), name);
    relative.remove_prefix(slash + 1);
  }
  return std::nullopt;
}

void removeTree(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw posixError(errno, "cannot remove " + name);
  }
  if (S_ISDIR(st.st_mode)) {
    const Fd folder = openToEmpty(dir, name, st);
    if (!folder) throw posixError(errno, "cannot remove " + name);
    forEachEntry(folder.get(), [&](const std::string& inner, const struct stat&) {
      removeTree(folder.get(), inner);
    });
  }
  if (::unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
    throw posixError(errno, "cannot remove " + name);
}

}  // namespace tolvin
