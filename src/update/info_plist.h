#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolvin {

// A text value of the top-level dictionary of an XML property list file; none when the file
// cannot be read or parsed, or the key is absent or not a string.
std::optional<std::string> infoPlistString(const std::filesystem::path& plist,
                                           const std::string& key);

// The version of the bundle at `bundle` (its CFBundleShortVersionString), "0" when it has none.
// Outside a bundle (none) the version is "0" as well.
std::string bundleVersion(const std::optional<std::filesystem::path>& bundle);

}  // namespace tolvin
