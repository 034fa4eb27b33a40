#include "update/bundle_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/error.h"

namespace tolvin {
namespace fs = std::filesystem;
namespace {

// The running bundle's sibling that receives a copy from another file system.
fs::path siblingFor(const fs::path& running) {
  return running.parent_path() /
         ("." + running.filename().string() + ".update-" + std::to_string(::getpid()));
}

void copyInto(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::remove_all(to, ec);
  // Regular files keep their permission bits, which the signature covers; a signed bundle holds
  // nothing but folders and regular files, so links are copied as links, never followed.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    throw posixError(ec.value(), "cannot copy the update next to the application");
  }
}

}  // namespace

bool canReplaceBundle(const fs::path& bundle) {
  return ::access(bundle.parent_path().c_str(), W_OK) == 0 && ::access(bundle.c_str(), W_OK) == 0;
}

void swapInBundle(const fs::path& running, const fs::path& staged,
                  const std::function<bool(const fs::path&)>& verify) {
  fs::path incoming = staged;
  bool copied = false;
  const auto discardCopy = [&] {
    std::error_code ignored;
    if (copied) fs::remove_all(incoming, ignored);
  };
  struct stat a {};
  struct stat b {};
  if (::stat(staged.c_str(), &a) != 0) throw posixError(errno, "cannot read the update");
  if (::stat(running.parent_path().c_str(), &b) != 0)
    throw posixError(errno, "cannot read the application's folder");
  if (a.st_dev != b.st_dev) {
    incoming = siblingFor(running);
    copyInto(staged, incoming);
    copied = true;
  }
  if (!verify(incoming)) {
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
