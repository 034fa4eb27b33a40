#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.h"

namespace tolvin {

// Tolvin's own folders below the XDG data folder, where downloaded updates are unpacked: one
// folder per version. None of them is ever followed as a link.
inline constexpr const char* kUpdatesFolder = "Tolvin/Updates";

// The updates folder below the data folder `data`.
std::filesystem::path updatesFolder(const std::filesystem::path& data);

// The staging folder of `version` inside `updates`. The version comes from the service, so it
// must be one plain name: none when it is empty, "." or "..", or holds a "/", a NUL or a
// control character, so that removing and rebuilding the folder never reaches elsewhere.
std::optional<std::filesystem::path> stagingFolder(const std::filesystem::path& updates,
                                                   std::string_view version);

// Checks that the open folder `folder` (shown to the person as `shown`) is this user's and that
// no one else may use it, taking away what others were given; throws an Error saying so when it
// belongs to someone else (of code kFolderNotPrivate) or cannot be changed.
inline constexpr int kFolderNotPrivate = 40;
void keepFolderPrivate(int folder, const std::string& shown);

// A version's staging folder, made afresh and empty (mode 700), kept open with the updates folder
// that holds it: everything in it is reached from the open folder, so neither removing it nor
// moving the unpacked bundle out of it goes through a link or a folder put in the path since.
// While the object lives, the folder is held (an advisory lock on it), so no other Tolvin of this
// user, running from another copy, rebuilds or removes it while it is staged or waits to be
// installed; rebuilding and removing left-over folders take turns on the updates folder.
class StagingFolder {
 public:
  // Rebuilds the staging folder of `version` below the data folder `data`: the folders of
  // kUpdatesFolder are made where missing and must be real folders, the updates folder must be
  // this user's (others' access is taken away, see keepFolderPrivate), the version's folder is
  // removed with everything in it (links removed, never followed) and made again. None for a
  // version that is not one plain name; throws an Error when a folder of the path is a link,
  // another user's, or cannot be made, or when another Tolvin holds the version's folder.
  static std::optional<StagingFolder> rebuild(const std::filesystem::path& data,
                                              std::string_view version);

  const std::filesystem::path& path() const { return path_; }
  // The open staging folder.
  int folder() const { return version_.get(); }
  // Checks the updates folder and the staging folder again, as rebuild() did; throws an Error
  // when either is no longer this user's alone and cannot be made so.
  void checkPrivate() const;
  // Removes the folder and everything in it, following no link; what cannot be removed stays.
  void remove() const;

 private:
  StagingFolder(Fd updates, Fd version, std::string name, std::filesystem::path path);

  Fd updates_;
  Fd version_;
  std::string name_;
  std::filesystem::path path_;
};

// Removes what earlier runs left in the updates folder below `data`: each entry whose name
// `which` picks and that no running Tolvin holds (links removed, never followed). A folder whose
// hold cannot be taken stays: another Tolvin stages it or has it ready, or the file system has no
// locks to tell. Nothing when the updates folder is missing, not a real folder or another user's,
// or when another Tolvin is rebuilding or clearing it right then; nothing is made.
void removeLeftoverStaging(const std::filesystem::path& data,
                           const std::function<bool(const std::string& name)>& which);

}  // namespace tolvin
