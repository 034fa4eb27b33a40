#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "update/signature.h"
#include "update/staging.h"
#include "update/unpack.h"

namespace tolvin {

class MainQueue;
class UpdateDialogs;

// An update that has been downloaded, checked and unpacked.
struct ReadyUpdate {
  std::string version;
  std::filesystem::path app;  // the unpacked bundle in its staging folder
};

struct UpdaterConfig {
  std::string base;     // service origin: the manifest and its relative URLs resolve against it
  std::string current;  // this build's version ("0" outside a bundle)
  std::optional<std::filesystem::path> bundle;  // the bundle this process runs from
  std::filesystem::path data;  // the XDG data folder: versions are staged in its kUpdatesFolder
  BundleSigner signer;         // whom an update must come from
  // Starts `bundle` again once this process has ended; throws when it cannot.
  std::function<void(const std::filesystem::path& bundle)> relaunch;
  // Ends this process.
  std::function<void()> terminate;
  // Whether this user may replace `bundle`; canReplaceBundle when unset.
  std::function<bool(const std::filesystem::path& bundle)> canReplace;
  // The bytes available to this user on the file system of `folder`; the system's word when
  // unset.
  std::function<std::uint64_t(const std::filesystem::path& folder)> freeSpace;
  UnpackLimits limits;  // the most an update may unpack to
};

// Keeps the application up to date: checks the service's manifest, stages a newer version on a
// worker thread (download with its digest, unpacking, signature over every file), and on request
// swaps the running bundle for it and starts it again. Every dialog and `onReady` run on the
// main queue; `busy`, `ready` and `dmgURL` may be read from any thread.
class Updater : public std::enable_shared_from_this<Updater> {
 public:
  Updater(UpdaterConfig config, UpdateDialogs& dialogs, const MainQueue& mainQueue);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Main thread. Reports the ready update through `onReady`, or starts a check, or (unless
  // quiet) says that one is running. Returns at once.
  void check(bool quiet);
  // Main thread. Replaces the running bundle with the ready update and relaunches it, or offers
  // the manual download when it cannot; nothing without a ready update.
  void install();

  // Called on the main thread with the version of an update that is ready. Set it once, on the
  // main thread, before the first check.
  void setOnReady(std::function<void(const std::string&)> onReady);

  bool busy() const { return busy_.load(); }
  std::optional<ReadyUpdate> ready() const;
  std::optional<std::string> dmgURL() const;
  const std::string& current() const { return config_.current; }

 private:
  void runCheck(bool quiet);
  // Clears what earlier runs left: staged versions no Tolvin holds, and what interrupted swaps
  // left beside the bundle.
  void removeLeftovers() const;
  void download(const std::string& version, const std::string& zip, const std::string& sha256,
                std::optional<std::uint64_t> size, bool quiet);
  void failed(bool quiet, const std::string& title, const std::string& text);
  // Whether the open bundle folder `bundle` is the update to `version`: signed by the release
  // signer, labelled with that very version, and newer than this one.
  bool isTheUpdate(int bundle, const std::string& version) const;
  // Whether this user may replace `bundle` (config_.canReplace, else canReplaceBundle).
  bool mayReplace(const std::filesystem::path& bundle) const;
  std::uint64_t freeSpace(const std::filesystem::path& folder) const;
  void offerDownload(const std::string& version, const std::optional<std::string>& reason);
  // Shows a message on the main queue; any thread.
  void alert(const std::string& title, const std::string& text);
  // Runs `work` with this updater on the main queue, unless the updater is gone by then.
  void onMain(std::function<void(Updater&)> work);

  const UpdaterConfig config_;
  UpdateDialogs& dialogs_;
  const MainQueue& mainQueue_;
  std::function<void(const std::string&)> onReady_ = [](const std::string&) {};

  std::atomic<bool> busy_{false};
  mutable std::mutex mutex_;
  std::optional<ReadyUpdate> ready_;
  // The ready update's staging folder, held open: set with `ready_`, never cleared after.
  std::optional<StagingFolder> staged_;
  std::optional<std::string> dmgURL_;
  std::thread worker_;  // main thread only
  // The version last offered quietly to a bundle the package manager keeps; worker only (one
  // at a time, each joined before the next).
  std::string packageManagerOffered_;
};

}  // namespace tolvin
