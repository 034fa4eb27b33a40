#pragma once

#include <filesystem>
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

// A version's staging folder, made afresh and empty (mode 700), with the updates folder that
// holds it kept open, so removing it never goes through a link put in the path since.
class StagingFolder {
 public:
  // Rebuilds the staging folder of `version` below the data folder `data`: the folders of
  // kUpdatesFolder are made where missing and must be real folders, the version's folder is
  // removed with everything in it (links removed, never followed) and made again. None for a
  // version that is not one plain name; throws an Error when a folder of the path is a link or
  // cannot be made.
  static std::optional<StagingFolder> rebuild(const std::filesystem::path& data,
                                              std::string_view version);

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder and everything in it, following no link; what cannot be removed stays.
  void remove() const;

 private:
  StagingFolder(Fd updates, std::string name, std::filesystem::path path);

  Fd updates_;
  std::string name_;
  std::filesystem::path path_;
};

}  // namespace tolvin
