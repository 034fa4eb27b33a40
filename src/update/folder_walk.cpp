#include "update/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "core/error.h"

namespace tolvin {
namespace {

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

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
    const Fd folder = openRealFolder(dir, name);
    if (!folder) throw posixError(errno, "cannot remove " + name);
    forEachEntry(folder.get(), [&](const std::string& inner, const struct stat&) {
      removeTree(folder.get(), inner);
    });
  }
  if (::unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
    throw posixError(errno, "cannot remove " + name);
}

}  // namespace tolvin
