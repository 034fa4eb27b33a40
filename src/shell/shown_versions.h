#pragma once

#include <optional>
#include <string>

namespace tolvin {

// The version this process gives as its own, in each place that names one. All come from the
// running bundle's CFBundleShortVersionString, so About, the service and the updater agree; only
// their fallbacks, for a process outside a bundle or a bundle without one, differ.
struct ShownVersions {
  std::string about;      // the About box; else the version this build was made with
  std::string userAgent;  // the web view's user agent; else "1.0"
  std::string updater;    // what updates are compared with; else "0"
  bool operator==(const ShownVersions&) const = default;
};

ShownVersions shownVersions(const std::optional<std::string>& bundleVersion);

}  // namespace tolvin
