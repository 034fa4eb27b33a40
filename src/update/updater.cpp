#include "update/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "core/error.h"
#include "core/main_queue.h"
#include "platform/download.h"
#include "platform/http.h"
#include "update/bundle_layout.h"
#include "update/bundle_swap.h"
#include "update/folder_walk.h"
#include "update/info_plist.h"
#include "update/manifest.h"
#include "update/staging.h"
#include "update/unpack.h"
#include "update/update_dialogs.h"
#include "update/version.h"

namespace tolvin {
namespace fs = std::filesystem;
namespace {

constexpr auto kManifestTimeout = std::chrono::seconds(60);
constexpr const char* kCannotUpdateHere =
    "Tolvin can't update itself from where it is. Download the new version and install it again.";
constexpr const char* kDefaultOfferText =
    "Download the new version and install it in place of this one.";
// A bundle this user cannot replace was put in place by someone who can: the system's package
// manager, which also brings its updates.
constexpr const char* kInstalledByPackageManager =
    "Tolvin was installed by your system's package manager; update it there.";
constexpr const char* kNoSpaceText =
    "There isn't enough free disk space for Tolvin to update itself. Download the new version "
    "and install it in place of this one.";

// A write that failed for want of room: the disk or the person's quota is full, or the file
// would pass the process's file-size limit.
bool outOfRoom(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

bool outOfRoom(const Error& e) {
  return e.domain() == kPosixDomain && outOfRoom(e.code());
}

}  // namespace

Updater::Updater(UpdaterConfig config, UpdateDialogs& dialogs, const MainQueue& mainQueue)
    : config_(std::move(config)), dialogs_(dialogs), mainQueue_(mainQueue) {}

Updater::~Updater() {
  if (worker_.joinable()) worker_.join();
}

void Updater::setOnReady(std::function<void(const std::string&)> onReady) {
  onReady_ = std::move(onReady);
}

std::optional<ReadyUpdate> Updater::ready() const {
  const std::lock_guard lock(mutex_);
  return ready_;
}

std::optional<std::string> Updater::dmgURL() const {
  const std::lock_guard lock(mutex_);
  return dmgURL_;
}

void Updater::onMain(std::function<void(Updater&)> work) {
  mainQueue_.post([self = weak_from_this(), work = std::move(work)] {
    if (const auto updater = self.lock()) work(*updater);
  });
}

void Updater::alert(const std::string& title, const std::string& text) {
  onMain([title, text](Updater& u) { u.dialogs_.alert(title, text); });
}

void Updater::check(bool quiet) {
  if (const auto update = ready()) {
    onMain([version = update->version](Updater& u) { u.onReady_(version); });
    return;
  }
  bool idle = false;
  if (busy_.compare_exchange_strong(idle, true)) {
    // The previous worker cleared `busy` as its last step, so it has ended or is about to.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this, quiet] { runCheck(quiet); });
    return;
  }
  if (!quiet) alert("Downloading the new version…", "Tolvin will let you know when it's ready.");
}

void Updater::removeLeftovers() const {
  // A check runs only while nothing is ready, so no staged version is this process's own.
  removeLeftoverStaging(config_.data, [](const std::string&) { return true; });
  if (config_.bundle) removeSwapLeftovers(*config_.bundle);
}

void Updater::runCheck(bool quiet) {
  removeLeftovers();
  std::optional<UpdateManifest> manifest;
  if (const auto url = resolveHttpUrl(config_.base, kUpdateManifestPath)) {
    HttpRequest request;
    request.url = *url;
    // Always the service's latest word, never a cached copy.
    request.headers = {{"cache-control", "no-cache"}, {"pragma", "no-cache"}};
    request.timeout = kManifestTimeout;
    // The status is not looked at: an error page or a failed request does not parse.
    manifest = readUpdateManifest(Http().perform(request).body, config_.base);
  }
  if (!manifest) return failed(quiet, "Couldn't check for updates", "");
  {
    const std::lock_guard lock(mutex_);
    dmgURL_ = manifest->url;
  }
  if (!isNewerVersion(manifest->version, config_.current)) {
    if (!quiet) alert("Tolvin is up to date", "Version " + config_.current + ".");
    busy_ = false;
    return;
  }
  if (config_.bundle && !mayReplace(*config_.bundle)) {
    // Staged, it could only be refused at the swap: nothing is downloaded. A quiet check says
    // so once per version, not every few hours.
    if (!quiet || packageManagerOffered_ != manifest->version) {
      packageManagerOffered_ = manifest->version;
      onMain([version = manifest->version](Updater& u) {
        u.offerDownload(version, kInstalledByPackageManager);
      });
    }
    busy_ = false;
    return;
  }
  if (manifest->zip && manifest->sha256) {
    download(manifest->version, *manifest->zip, *manifest->sha256, manifest->size, quiet);
    return;
  }
  onMain([version = manifest->version](Updater& u) { u.offerDownload(version, std::nullopt); });
  busy_ = false;
}

void Updater::failed(bool quiet, const std::string& title, const std::string& text) {
  // The message is on its way before the updater reports itself idle.
  if (!quiet) alert(title, text);
  busy_ = false;
}

bool Updater::isTheUpdate(int bundle, const std::string& version) const {
  // The label is checked too: an older signed release served as a newer version would be a
  // downgrade, and one labelled otherwise would be installed, relaunched and staged for ever.
  return signedByVelko(bundle, config_.signer) && bundleShortVersion(bundle) == version &&
         isNewerVersion(version, config_.current);
}

void Updater::download(const std::string& version, const std::string& zip,
                       const std::string& sha256, std::optional<std::uint64_t> size, bool quiet) {
  const auto failedDownload = [&] {
    failed(quiet, "The update didn't download", "Please try again later.");
  };
  const auto failedVerification = [&] {
    failed(quiet, "The update couldn't be checked", "It wasn't installed. Please try again later.");
  };
  std::optional<StagingFolder> staging;
  try {
    staging = StagingFolder::rebuild(config_.data, version);
  } catch (const Error& e) {
    // Trying again later does not help with a folder someone else owns: the person is told.
    if (e.domain() == kTolvinDomain && e.code() == kFolderNotPrivate)
      return failed(quiet, "The update didn't download", e.message() + ".");
    return failedDownload();
  }
  // The version names a folder only when it is one plain name.
  if (!staging) return failedVerification();
  // Every way out below short of a ready update removes the folder: neither a half-unpacked
  // archive nor a refused one holds the disk or stands in the way of the next attempt.
  // Straight to disk, digested as the bytes arrive: memory stays flat whatever the size.
  const fs::path zipFile = staging->path() / kStagedZipName;
  // Too big to stage here: the person may still take it by hand, also after a quiet check,
  // since the next check would meet the same wall.
  const auto refusedForRoom = [&](UnpackRoom room) {
    staging->remove();
    onMain([version, room](Updater& u) {
      u.offerDownload(version, room == UnpackRoom::kNoSpace
                                   ? std::optional<std::string>(kNoSpaceText)
                                   : std::nullopt);
    });
    busy_ = false;
  };
  // Nothing is downloaded that could not be unpacked: the disk keeps room for others.
  if (const UnpackRoom room = downloadRoom(size, freeSpace(staging->path()), config_.limits);
      room != UnpackRoom::kFits)
    return refusedForRoom(room);
  const DownloadResult result = downloadToFile(zip, zipFile);
  if (outOfRoom(result.writeError)) return refusedForRoom(UnpackRoom::kNoSpace);
  if (!result.ok() || !digestMatches(result.sha256, sha256)) {
    staging->remove();
    return failedDownload();
  }
  const fs::path app = staging->path() / kBundleName;
  try {
    // The free space measured first is a guess: a write can still find the disk full.
    const UnpackRoom room =
        unpackRoom(measureArchive(zipFile), freeSpace(staging->path()), config_.limits);
    if (room != UnpackRoom::kFits) return refusedForRoom(room);
    unpackArchive(zipFile, staging->path(), config_.limits);
  } catch (const Error& e) {
    if (outOfRoom(e)) return refusedForRoom(UnpackRoom::kNoSpace);
    staging->remove();
    return failedVerification();
  }
  const Fd folder = openRealFolder(staging->folder(), kBundleName);
  if (!folder || !isTheUpdate(folder.get(), version)) {
    staging->remove();
    return failedVerification();
  }
  // Unpacked and checked, the zip is no longer needed: the update may wait days for a restart.
  ::unlinkat(staging->folder(), kStagedZipName, 0);
  {
    // Ready before `busy` clears, so a check in between reports it instead of starting over.
    const std::lock_guard lock(mutex_);
    ready_ = ReadyUpdate{version, app};
    staged_ = std::move(staging);
  }
  onMain([version](Updater& u) { u.onReady_(version); });
  busy_ = false;
}

bool Updater::mayReplace(const fs::path& bundle) const {
  return config_.canReplace ? config_.canReplace(bundle) : canReplaceBundle(bundle);
}

std::uint64_t Updater::freeSpace(const fs::path& folder) const {
  if (config_.freeSpace) return config_.freeSpace(folder);
  std::error_code ec;
  // Unknown is no reason to refuse: a write that finds the disk full fails the unpacking.
  const fs::space_info space = fs::space(folder, ec);
  return ec ? UINT64_MAX : std::uint64_t(space.available);
}

void Updater::offerDownload(const std::string& version, const std::optional<std::string>& reason) {
  if (!dialogs_.offerDownload("Tolvin " + version + " is available",
                              reason.value_or(kDefaultOfferText)))
    return;
  if (const auto url = dmgURL()) dialogs_.openUrl(*url);
}

void Updater::install() {
  const auto update = ready();
  if (!update) return;
  const auto& bundle = config_.bundle;
  // Outside a bundle (a build folder) there is nothing to replace; a folder or bundle this user
  // cannot write is never touched.
  if (!bundle || !mayReplace(*bundle)) return offerDownload(update->version, kCannotUpdateHere);
  const StagingFolder* staging = nullptr;
  {
    // Set with `ready_` and never cleared after: no other thread touches it now.
    const std::lock_guard lock(mutex_);
    staging = &*staged_;
  }
  try {
    // The staging folder is checked again and the bundle taken from it as it is held open, and
    // the update checked again on the very folder the swap moves: it may have changed since.
    staging->checkPrivate();
    swapInBundle(*bundle, staging->folder(), kBundleName,
                 [&](int folder) { return isTheUpdate(folder, update->version); });
  } catch (const Error& e) {
    return offerDownload(update->version, "The update couldn't be installed (" + e.message() +
                                              "). Download it instead?");
  }
  // Installed: its staging folder is spent, and so is every older version still staged.
  staging->remove();
  removeLeftoverStaging(config_.data, [&](const std::string& version) {
    return isNewerVersion(update->version, version);
  });
  try {
    config_.relaunch(*bundle);
  } catch (const Error&) {
    // The new version is in place; it starts the next time the person opens Tolvin.
  }
  // The worker that staged this update has ended, or is about to: making the update ready is
  // the last of its work. Joined, so the process leaves no thread behind.
  if (worker_.joinable()) worker_.join();
  config_.terminate();
}

}  // namespace tolvin
