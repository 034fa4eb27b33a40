#include "update/staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "update/folder_walk.h"

namespace tolvin {
namespace fs = std::filesystem;
namespace {

// The real folder `name` in the open folder `dir`, made (mode 700) when missing.
Fd makeRealFolder(int dir, const std::string& name) {
  if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST)
    throw posixError(errno, "cannot make " + name);
  Fd folder = openRealFolder(dir, name);
  if (!folder) throw posixError(errno, name + " is not a folder of Tolvin's own");
  return folder;
}

enum class Hold { kTaken, kHeldElsewhere, kUnknown };

// Takes the hold on the open folder `folder` without waiting. Holds are flock(2) locks: they
// belong to the open folder, so another opening of it, in this process too, is refused, and they
// end with the process, however it ends.
Hold takeHold(int folder) {
  while (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Hold::kHeldElsewhere : Hold::kUnknown;
  }
  return Hold::kTaken;
}

// The updates folder's turn, for making or removing a version's folder: taken waiting (when
// `wait`; each turn is a few file operations), given back at the end of the scope.
class UpdatesTurn {
 public:
  UpdatesTurn(int updates, bool wait) : updates_(updates) {
    const int how = LOCK_EX | (wait ? 0 : LOCK_NB);
    int status = 0;
    while ((status = ::flock(updates_, how)) != 0 && errno == EINTR) {
    }
    taken_ = status == 0;
  }
  ~UpdatesTurn() {
    if (taken_) ::flock(updates_, LOCK_UN);
  }
  UpdatesTurn(const UpdatesTurn&) = delete;
  UpdatesTurn& operator=(const UpdatesTurn&) = delete;
  bool taken() const { return taken_; }

 private:
  int updates_;
  bool taken_ = false;
};

}  // namespace

fs::path updatesFolder(const fs::path& data) {
  return data / kUpdatesFolder;
}

std::optional<fs::path> stagingFolder(const fs::path& updates, std::string_view version) {
  if (version.empty() || version == "." || version == "..") return std::nullopt;
  for (const char c : version) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  return updates / fs::path(std::string(version));
}

void keepFolderPrivate(int folder, const std::string& shown) {
  struct stat st {};
  if (::fstat(folder, &st) != 0) throw posixError(errno, "cannot read " + shown);
  // Whoever owns a folder can change what is in it: an update staged in someone else's could be
  // swapped between its check and its install.
  if (st.st_uid != ::geteuid()) {
    throw tolvinError(kFolderNotPrivate, shown + " belongs to another user (uid " +
                                             std::to_string(st.st_uid) +
                                             "), so Tolvin does not stage updates in it");
  }
  // The owner's own bits are the person's choice (a folder made read-only stops staging).
  constexpr mode_t kOthers = S_IRWXG | S_IRWXO;
  if ((st.st_mode & kOthers) != 0 && ::fchmod(folder, st.st_mode & S_IRWXU) != 0)
    throw posixError(errno, "cannot close " + shown + " to other users");
}

StagingFolder::StagingFolder(Fd updates, Fd version, std::string name, fs::path path)
    : updates_(std::move(updates)),
      version_(std::move(version)),
      name_(std::move(name)),
      path_(std::move(path)) {}

std::optional<StagingFolder> StagingFolder::rebuild(const fs::path& data,
                                                    std::string_view version) {
  const auto path = stagingFolder(updatesFolder(data), version);
  if (!path) return std::nullopt;
  // The data folder is the person's: it may be a link (to another disk, say). Below it,
  // everything is Tolvin's own.
  std::error_code ignored;
  fs::create_directories(data, ignored);
  Fd folder(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) throw posixError(errno, "cannot open " + data.string());
  for (const auto& name : fs::path(kUpdatesFolder)) folder = makeRealFolder(folder.get(), name);
  keepFolderPrivate(folder.get(), updatesFolder(data).string());
  const std::string name(version);
  // Without locks on this file system (some network ones), no turn is taken: as before there
  // were turns.
  const UpdatesTurn turn(folder.get(), true);
  if (const Fd existing = openRealFolder(folder.get(), name);
      existing && takeHold(existing.get()) == Hold::kHeldElsewhere)
    throw tolvinError(1, path->string() + " is in use by another Tolvin");
  removeTree(folder.get(), name);
  if (::mkdirat(folder.get(), name.c_str(), 0700) != 0)
    throw posixError(errno, "cannot make " + path->string());
  Fd staging = openRealFolder(folder.get(), name);
  if (!staging) throw posixError(errno, "cannot open " + path->string());
  keepFolderPrivate(staging.get(), path->string());
  // New, and made in this turn: no other Tolvin can hold it yet.
  takeHold(staging.get());
  return StagingFolder(std::move(folder), std::move(staging), name, *path);
}

void StagingFolder::checkPrivate() const {
  keepFolderPrivate(updates_.get(), path_.parent_path().string());
  keepFolderPrivate(version_.get(), path_.string());
}

void StagingFolder::remove() const {
  try {
    removeTree(updates_.get(), name_);
  } catch (const Error&) {
    // Left for the next attempt at this version, which starts by removing it.
  }
}

void removeLeftoverStaging(const fs::path& data,
                           const std::function<bool(const std::string& name)>& which) {
  Fd folder(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const auto& name : fs::path(kUpdatesFolder)) {
    if (!folder) return;
    folder = openRealFolder(folder.get(), name);
  }
  struct stat st {};
  if (!folder || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) return;
  const UpdatesTurn turn(folder.get(), false);
  if (!turn.taken()) return;
  std::vector<std::string> names;
  try {
    forEachEntry(folder.get(), [&](const std::string& name, const struct stat&) {
      if (which(name)) names.push_back(name);
    });
  } catch (const Error&) {
    return;  // an unreadable folder keeps what it has
  }
  for (const std::string& name : names) {
    // Anything but a folder (a file, a pipe, a link) is no one's staging; a folder is left alone
    // unless its hold is taken.
    const Fd version = openRealFolder(folder.get(), name);
    const bool notAFolder = !version && (errno == ENOTDIR || errno == ELOOP);
    if (!notAFolder && (!version || takeHold(version.get()) != Hold::kTaken)) continue;
    try {
      removeTree(folder.get(), name);
    } catch (const Error&) {
      // What cannot be removed now is tried again at the next check.
    }
  }
}

}  // namespace tolvin
