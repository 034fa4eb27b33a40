#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// The key of a bundle's version, as people read it.
inline constexpr const char* kShortVersionKey = "CFBundleShortVersionString";

// A text value of the top-level dictionary of the XML property list `bytes`; none when it does
// not parse, or the key is absent or not a string.
std::optional<std::string> plistString(std::string_view bytes, const std::string& key);
// The same read from the file `plist`; none as well when the file cannot be read.
std::optional<std::string> infoPlistString(const std::filesystem::path& plist,
                                           const std::string& key);

// The CFBundleShortVersionString of the open bundle folder `bundle`, its Info.plist read
// through real folders only; none when it has none.
std::optional<std::string> bundleShortVersion(int bundle);

// The version of the bundle at `bundle` (its CFBundleShortVersionString), "0" when it has none.
// Outside a bundle (none) the version is "0" as well.
std::string bundleVersion(const std::optional<std::filesystem::path>& bundle);

// The running bundle's own version (its CFBundleShortVersionString); none outside a bundle or
// when its Info.plist has none.
std::optional<std::string> runningBundleVersion();

}  // namespace tolvin
