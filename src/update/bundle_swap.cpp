#include "update/bundle_swap.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/fd.h"
#include "update/folder_walk.h"

namespace tolvin {
namespace fs = std::filesystem;
namespace {

// The running bundle's hidden siblings, named after it and this process: the copy from another
// file system, and the old bundle while the new one is renamed into its place.
constexpr const char* kCopySuffix = ".update-";
constexpr const char* kAsideSuffix = ".previous-";

std::string siblingName(const std::string& bundle, const char* suffix) {
  return "." + bundle + suffix + std::to_string(::getpid());
}

// The process a sibling `entry` of the bundle named `bundle` was left by, when it is one of
// those siblings.
std::optional<pid_t> leftBy(const std::string& entry, const std::string& bundle) {
  for (const char* suffix : {kCopySuffix, kAsideSuffix}) {
    const std::string prefix = "." + bundle + suffix;
    if (!entry.starts_with(prefix)) continue;
    const std::string digits = entry.substr(prefix.size());
    // No process number has more than 7 digits (pid_max is at most 2^22).
    if (digits.empty() || digits.size() > 7 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return pid_t(std::stol(digits));
  }
  return std::nullopt;
}

void removeQuietly(int dir, const std::string& name) {
  try {
    removeTree(dir, name);
  } catch (const Error&) {
    // What could not be removed stays, and is cleared at the next update check.
  }
}

// Whether a failed exchange says the file system has none: NFS, SMB, eCryptfs and FUSE file
// systems answer EINVAL or ENOTSUP, a kernel without renameat2 ENOSYS.
bool cannotExchange(int err) {
  return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

// Puts `incoming` (in the open folder `from`) in the place of the running bundle, `running` in
// the open folder `parent`, with two renames: the old bundle aside to a hidden sibling, the new one
// in, and the old one removed. When the second rename fails, or the folder to move is no longer the
// one checked, the old bundle is renamed back and an Error thrown.
void replaceByTwoRenames(const fs::path& running, int parent, int from, const std::string& incoming,
                         const SwapCalls& calls, const std::function<bool()>& stillTheChecked) {
  const std::string name = running.filename();
  const std::string aside = siblingName(name, kAsideSuffix);
  // A leftover of an earlier process that had this one's number.
  removeTree(parent, aside);
  if (calls.rename(parent, name.c_str(), parent, aside.c_str()) != 0)
    throw posixError(errno, "cannot move the application aside for the update");
  const bool unchanged = stillTheChecked();
  const int err =
      !unchanged || calls.rename(from, incoming.c_str(), parent, name.c_str()) == 0 ? 0 : errno;
  if (!unchanged || err != 0) {
    if (calls.rename(parent, aside.c_str(), parent, name.c_str()) != 0)
      throw posixError(errno, "cannot put the application back; it is now " +
                                  (running.parent_path() / aside).string());
    if (!unchanged) throw tolvinError(0, "the update changed after it was checked");
    throw posixError(err, "cannot move the update into the application's place");
  }
  removeQuietly(parent, aside);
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

// Copies the open folder `from` to `name` in the open folder `parent`; on failure nothing of the
// copy is left (what cannot be removed aside: the error that stopped the copy is the one to tell).
void copyInto(int from, int parent, const std::string& name) {
  try {
    removeTree(parent, name);
    if (::mkdirat(parent, name.c_str(), 0755) != 0) throw posixError(errno, "cannot make " + name);
    const Fd target = openRealFolder(parent, name);
    if (!target) throw posixError(errno, "cannot open " + name);
    copyFolder(from, target.get());
  } catch (const Error&) {
    removeQuietly(parent, name);
    throw;
  }
}

}  // namespace

bool canReplaceBundle(const fs::path& bundle) {
  return ::access(bundle.parent_path().c_str(), W_OK) == 0 && ::access(bundle.c_str(), W_OK) == 0;
}

const SwapCalls& systemSwapCalls() {
  static const SwapCalls calls{[](int fromDir, const char* from, int toDir, const char* to) {
                                 return ::renameat2(fromDir, from, toDir, to, RENAME_EXCHANGE);
                               },
                               [](int fromDir, const char* from, int toDir, const char* to) {
                                 return ::renameat(fromDir, from, toDir, to);
                               }};
  return calls;
}

void swapInBundle(const fs::path& running, int stagingFolder, const std::string& staged,
                  const std::function<bool(int bundleFolder)>& verify, const SwapCalls& calls) {
  const Fd stagedFolder = openRealFolder(stagingFolder, staged);
  if (!stagedFolder) throw posixError(errno, "cannot read the update");
  // Everything beside the running bundle is named from its folder, opened once.
  const Fd parent(::open(running.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) throw posixError(errno, "cannot open the application's folder");
  const std::string name = running.filename();
  struct stat a {};
  struct stat b {};
  if (::fstat(stagedFolder.get(), &a) != 0) throw posixError(errno, "cannot read the update");
  if (::fstatat(parent.get(), name.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0)
    throw posixError(errno, "cannot read the application");
  if (!S_ISDIR(b.st_mode)) throw posixError(ENOTDIR, "cannot replace the application");
  // The folder that moves into the running bundle's place, as a name in an open folder.
  std::string incoming = staged;
  bool copied = false;
  if (a.st_dev != b.st_dev) {
    incoming = siblingName(name, kCopySuffix);
    copyInto(stagedFolder.get(), parent.get(), incoming);
    copied = true;
  }
  const int from = copied ? parent.get() : stagingFolder;
  const auto discardCopy = [&] {
    if (copied) removeQuietly(parent.get(), incoming);
  };
  const Fd folder = openRealFolder(from, incoming);
  struct stat checked {};
  if (!folder || ::fstat(folder.get(), &checked) != 0) {
    const int err = errno;
    discardCopy();
    throw posixError(err, "cannot read the update");
  }
  // The folder checked is the folder that moves: still a real folder, still the same.
  const auto stillTheChecked = [&] {
    struct stat now {};
    return ::fstatat(from, incoming.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(now.st_mode) && now.st_dev == checked.st_dev && now.st_ino == checked.st_ino;
  };
  if (!verify(folder.get()) || !stillTheChecked()) {
    discardCopy();
    throw tolvinError(0, "the update changed after it was checked");
  }
  if (calls.exchange(from, incoming.c_str(), parent.get(), name.c_str()) == 0) {
    // `incoming` now holds the old version.
    removeQuietly(from, incoming);
  } else {
    const int err = errno;
    if (!cannotExchange(err)) {
      discardCopy();
      throw posixError(err, "cannot swap the application for the update");
    }
    try {
      replaceByTwoRenames(running, parent.get(), from, incoming, calls, stillTheChecked);
    } catch (const Error&) {
      discardCopy();
      throw;
    }
  }
  // A staged bundle that was copied is spent too.
  if (copied) removeQuietly(stagingFolder, staged);
}

void removeSwapLeftovers(const fs::path& running) {
  const Fd parent(::open(running.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return;
  const std::string name = running.filename();
  // With the bundle gone from its place, an old bundle beside it may be the only copy left.
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return;
  std::vector<std::string> leftovers;
  try {
    forEachEntry(parent.get(), [&](const std::string& entry, const struct stat&) {
      const auto pid = leftBy(entry, name);
      // Only a process that no longer exists is done with it: kill() tells without signalling,
      // and a process of another user (EPERM) is running too.
      if (pid && *pid > 1 && *pid != ::getpid() && ::kill(*pid, 0) != 0 && errno == ESRCH)
        leftovers.push_back(entry);
    });
  } catch (const Error&) {
    return;
  }
  for (const std::string& entry : leftovers) removeQuietly(parent.get(), entry);
}

}  // namespace tolvin
