#pragma once

#include <filesystem>
#include <optional>

namespace tolvin {

// Paths inside an application bundle (Tolvin.app) and inside an update's staging folder.
inline constexpr const char* kBundleName = "Tolvin.app";
inline constexpr const char* kBundleInfoPlist = "Contents/Info.plist";
inline constexpr const char* kBundleExecutable = "Contents/Linux/tolvin";
inline constexpr const char* kStagedZipName = "Tolvin.zip";

// The bundle an executable at `executable` belongs to: the folder three levels up when the
// executable sits in its Contents/Linux and Contents/Info.plist exists; none otherwise.
std::optional<std::filesystem::path> bundleOfExecutable(const std::filesystem::path& executable);

// The bundle this process runs from; none when it runs outside one (a build folder).
std::optional<std::filesystem::path> runningBundle();

}  // namespace tolvin
