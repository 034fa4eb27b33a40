#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvin {

// Where downloaded updates are unpacked: Tolvin/Updates under the XDG data folder.
std::filesystem::path updatesFolder();

// The staging folder of `version` inside `updates`. The version comes from the service, so it
// must be one plain name: none when it is empty, "." or "..", or holds a "/", a NUL or a
// control character, so that removing and rebuilding the folder never reaches elsewhere.
std::optional<std::filesystem::path> stagingFolder(const std::filesystem::path& updates,
                                                   std::string_view version);

// Removes the staging folder (without following links in it) and makes it again, empty, with
// mode 700. Throws an Error when it cannot be made.
void rebuildStagingFolder(const std::filesystem::path& staging);

}  // namespace tolvin
