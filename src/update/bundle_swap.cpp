#include "update/bundle_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/error.h"
#include "core/fd.h"
#include "update/folder_walk.h"

namespace tolvin {
namespace fs = std::filesystem;
namespace {

// The running bundle's sibling that receives a copy from another file system.
fs::path siblingFor(const fs::path& running) {
  return running.parent_path() /
         ("." + running.filename().string() + ".update-" + std::to_string(::getpid()));
}

void copyFile(int from, int to, const std::string& name, const struct stat& st) {
  const Fd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const Fd out(
      ::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!in || !out) throw posixError(errno, "cannot copy " + name);
  // A link put in its place after the listing fails the open above; anything else, here.
  struct stat opened {};
  if (::fstat(in.get(), &opened) != 0 || opened.st_ino != st.st_ino || !S_ISREG(opened.st_mode))
    throw tolvinError(1, name + " changed while it was copied");
  std::string buffer(1 << 16, '\0');
  while (true) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw posixError(errno, "cannot read " + name);
    }
    if (!writeAll(out.get(), std::string_view(buffer.data(), std::size_t(n))))
      throw posixError(errno, "cannot write " + name);
  }
  // The permission bits are part of the signature.
  if (::fchmod(out.get(), opened.st_mode & 07777) != 0)
    throw posixError(errno, "cannot set the mode of " + name);
}

// Copies the contents of the open folder `from` into the open folder `to`: folders and regular
// files only, never through a link.
void copyFolder(int from, int to) {
  forEachEntry(from, [&](const std::string& name, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
      if (::mkdirat(to, name.c_str(), 0755) != 0) throw posixError(errno, "cannot make " + name);
      const Fd source = openRealFolder(from, name);
      const Fd target = openRealFolder(to, name);
      if (!source || !target) throw posixError(errno, "cannot copy " + name);
      copyFolder(source.get(), target.get());
    } else if (S_ISREG(st.st_mode)) {
      copyFile(from, to, name, st);
    } else {
      throw tolvinError(1, name + " is not a regular file or folder");
    }
  });
}

void copyInto(int from, const fs::path& to) {
  const Fd parent = openRealFolder(AT_FDCWD, to.parent_path());
  if (!parent) throw posixError(errno, "cannot open the application's folder");
  const std::string name = to.filename();
  try {
    removeTree(parent.get(), name);
    if (::mkdirat(parent.get(), name.c_str(), 0755) != 0)
      throw posixError(errno, "cannot make " + to.string());
    const Fd target = openRealFolder(parent.get(), name);
    if (!target) throw posixError(errno, "cannot open " + to.string());
    copyFolder(from, target.get());
  } catch (const Error&) {
    try {
      removeTree(parent.get(), name);
    } catch (const Error&) {
      // What could not be removed stays; the error that stopped the copy is the one to tell.
    }
    throw;
  }
}

}  // namespace

bool canReplaceBundle(const fs::path& bundle) {
  return ::access(bundle.parent_path().c_str(), W_OK) == 0 && ::access(bundle.c_str(), W_OK) == 0;
}

void swapInBundle(const fs::path& running, const fs::path& staged,
                  const std::function<bool(int bundleFolder)>& verify) {
  const Fd stagedFolder = openRealFolder(AT_FDCWD, staged);
  if (!stagedFolder) throw posixError(errno, "cannot read the update");
  struct stat a {};
  struct stat b {};
  if (::fstat(stagedFolder.get(), &a) != 0) throw posixError(errno, "cannot read the update");
  if (::lstat(running.c_str(), &b) != 0) throw posixError(errno, "cannot read the application");
  if (!S_ISDIR(b.st_mode)) throw posixError(ENOTDIR, "cannot replace the application");
  fs::path incoming = staged;
  bool copied = false;
  if (a.st_dev != b.st_dev) {
    incoming = siblingFor(running);
    copyInto(stagedFolder.get(), incoming);
    copied = true;
  }
  const auto discardCopy = [&] {
    std::error_code ignored;
    if (copied) fs::remove_all(incoming, ignored);
  };
  const Fd folder = openRealFolder(AT_FDCWD, incoming);
  struct stat checked {};
  if (!folder || ::fstat(folder.get(), &checked) != 0) {
    const int err = errno;
    discardCopy();
    throw posixError(err, "cannot read the update");
  }
  // The folder checked is the folder the exchange moves: still a real folder, still the same.
  struct stat now {};
  if (!verify(folder.get()) || ::lstat(incoming.c_str(), &now) != 0 || !S_ISDIR(now.st_mode) ||
      now.st_dev != checked.st_dev || now.st_ino != checked.st_ino) {
    discardCopy();
    throw tolvinError(0, "the update changed after it was checked");
  }
  if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, running.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    discardCopy();
    throw posixError(err, "cannot swap the application for the update");
  }
  // `incoming` now holds the old version; a staged bundle that was copied is spent too.
  std::error_code ignored;
  fs::remove_all(incoming, ignored);
  if (copied) fs::remove_all(staged, ignored);
}

}  // namespace tolvin
