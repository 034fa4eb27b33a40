/*
 * Fills the three fields by position: the bundle's version throughout, or each field's own
 * fallback.
 */
#include "shell/shown_versions.h"

#include "build_config.h"

namespace tolvin {

ShownVersions shownVersions(const std::optional<std::string>& bundleVersion) {
  if (bundleVersion) return {*bundleVersion, *bundleVersion, *bundleVersion};
  return {TOLVIN_VERSION, "1.0", "0"};
}

}  // namespace tolvin
