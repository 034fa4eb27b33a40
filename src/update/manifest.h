#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// Where the service announces the latest version, relative to its origin.
inline constexpr const char* kUpdateManifestPath = "/downloads/Tolvin-linux.json";

// What the update manifest announces. A key of the wrong JSON type counts as absent; URLs are
// absolute http(s) URLs, resolved against the service origin when the manifest gives a path.
struct UpdateManifest {
  std::string version;
  std::optional<std::string> url;     // for a download by hand
  std::optional<std::string> zip;     // the zipped bundle to stage
  std::optional<std::string> sha256;  // the zip's digest as the service wrote it
  std::optional<std::uint64_t> size;  // the zip's bytes, when the service says (a whole number)
};

// The manifest in `body`, or none when it is not a JSON object with a text "version".
std::optional<UpdateManifest> readUpdateManifest(std::string_view body, const std::string& base);

// `ref` made absolute against `base`; none unless the result is an http or https URL with a host.
std::optional<std::string> resolveHttpUrl(const std::string& base, const std::string& ref);

// Whether a computed digest (lower-case hexadecimal) is the one the manifest gave: letter case
// aside the texts must be equal, so surrounding spaces make them differ.
bool digestMatches(std::string_view computedHex, std::string_view expected);

}  // namespace tolvin
