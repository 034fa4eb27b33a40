#include "core/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/text.h"

namespace tolvin {

namespace fs = std::filesystem;

namespace {

constexpr int kAsideNames = 9;

std::string shown(const fs::path& path) {
  return decodeUtf8Lossy(path.string());
}

// The person's folder at `base`, made (700) where missing, links followed.
Fd openBase(const fs::path& base) {
  Fd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder && errno == ENOENT) {
    fs::path made;
    for (const fs::path& part : base) {
      made /= part;
      ::mkdir(made.c_str(), 0700);  // what fails shows in the open below
    }
    folder.reset(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!folder) throw posixError(errno, "cannot open " + shown(base));
  return folder;
}

// Whether `gid` is this user's own group, with nobody else in it: the usual group of one on
// systems whose umask lets the group write (002), where every folder made is group-writable.
// The group must bear the person's name, as a personal group does: a primary group shared by
// every user ("users") has no members listed either.
bool isPersonalGroup(gid_t gid) {
  if (gid != ::getegid()) return false;
  std::vector<char> groupBuffer(16384), userBuffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  struct passwd person {};
  struct passwd* me = nullptr;
  if (::getgrgid_r(gid, &entry, groupBuffer.data(), groupBuffer.size(), &found) != 0 ||
      found == nullptr ||
      ::getpwuid_r(::geteuid(), &person, userBuffer.data(), userBuffer.size(), &me) != 0 ||
      me == nullptr) {
    return false;
  }
  const bool alone = found->gr_mem == nullptr || found->gr_mem[0] == nullptr;
  return alone && std::string_view(found->gr_name) == me->pw_name;
}

// Why nobody but this user may trust a folder with this status; none when they may.
const char* unsafety(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return "belongs to another user";
  if ((st.st_mode & S_IWOTH) != 0) return "may be written in by other users";
  if ((st.st_mode & S_IWGRP) != 0 && !isPersonalGroup(st.st_gid)) {
    return "may be written in by other users";
  }
  return nullptr;
}

// Renames `name` in `dir` to the first free "<name>.unsafe[.N]", never replacing anything.
void setAside(int dir, const std::string& name, const fs::path& path, const char* why) {
  for (int n = 1; n <= kAsideNames; ++n) {
    const std::string aside = name + ".unsafe" + (n == 1 ? "" : "." + std::to_string(n));
    int rc = ::renameat2(dir, name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: the name is looked at first instead.
      struct stat taken {};
      if (::fstatat(dir, aside.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else {
        rc = ::renameat(dir, name.c_str(), dir, aside.c_str());
      }
    }
    if (rc == 0) {
      const std::string line = "tolvin: " + shown(path) + " " + why + "; it was moved aside to " +
                               shown(aside) + " and a new one made\n";
      (void)writeAll(STDERR_FILENO, line);
      return;
    }
    if (errno != EEXIST && errno != ENOTEMPTY) {
      throw posixError(errno, shown(path) + " " + why + " and cannot be moved aside");
    }
  }
  throw posixError(EEXIST, shown(path) + " " + why + " and cannot be moved aside");
}

// The folder `name` in `dir`, Tolvin's own (see makePrivateFolder).
Fd ownFolder(int dir, const std::string& name, const fs::path& path) {
  for (int round = 0;; ++round) {
    if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
      throw posixError(errno, "cannot make " + shown(path));
    }
    Fd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder && (errno == ELOOP || errno == ENOTDIR)) {
      // A link the person made (a dotfile manager's, say) is followed; what it names is
      // checked below like the folder itself. A link of anyone else's is not.
      struct stat link {};
      if (::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
          link.st_uid == ::geteuid()) {
        folder.reset(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      }
    }
    if (!folder) throw posixError(errno, shown(path) + " is not a folder of Tolvin's own");
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) throw posixError(errno, "cannot look at " + shown(path));
    const char* why = unsafety(st);
    if (why == nullptr) {
      const mode_t own = st.st_mode & S_IRWXU;
      if ((st.st_mode & 07777) != own && ::fchmod(folder.get(), own) != 0) {
        throw posixError(errno, "cannot make " + shown(path) + " private");
      }
      return folder;
    }
    // The folder just made is refused too: someone else is making it as fast as it is moved.
    if (round > 0) throw posixError(EPERM, shown(path) + " " + why);
    setAside(dir, name, path, why);
  }
}

struct CloseDir {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

Fd makePrivateFolder(const fs::path& base, const fs::path& relative) {
  Fd folder = openBase(base);
  fs::path path = base;
  for (const fs::path& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == ".." || part.has_root_directory()) {
      throw posixError(EINVAL, "not a folder below " + shown(base) + ": " + shown(relative));
    }
    path /= part;
    folder = ownFolder(folder.get(), name, path);
  }
  return folder;
}

void makeTreePrivate(int dir) {
  // The stream takes a descriptor of its own, so `dir` stays the caller's.
  Fd own(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own) return;
  const std::unique_ptr<DIR, CloseDir> stream(::fdopendir(own.get()));
  if (!stream) return;
  own.release();
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
      continue;
    }
    // What is already private needs nothing, and nobody else reaches into a private folder:
    // only what another program left open is changed or walked, so a later start walks nothing.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) continue;
    const mode_t own = st.st_mode & S_IRWXU;
    // Opened without following a link put in its place since, and changed through the
    // descriptor: changing a name without following links needs /proc, which may be missing.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                      (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
    const Fd opened(::openat(dir, name.c_str(), flags));
    if (!opened) {
      ::fchmodat(dir, name.c_str(), own, AT_SYMLINK_NOFOLLOW);  // a socket: by name, if it can
      continue;
    }
    ::fchmod(opened.get(), own);
    if (S_ISDIR(st.st_mode)) makeTreePrivate(opened.get());
  }
}

}  // namespace tolvin
