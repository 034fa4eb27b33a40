#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/fd.h"
#include "support/temp_dir.h"

namespace tolvin::testing {

// Writes `bytes` to `file` (its folders made) with permission bits `mode`.
inline void writeFileWithMode(const std::filesystem::path& file, const std::string& bytes,
                              unsigned mode = 0644) {
  std::filesystem::create_directories(file.parent_path());
  const Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd || !writeAll(fd.get(), bytes) || ::fchmod(fd.get(), mode) != 0) std::abort();
}

// An Info.plist naming the application and, unless none, its version.
inline std::string infoPlist(const std::optional<std::string>& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><dict>\n"
         "<key>CFBundleIdentifier</key><string>app.tolvin.Tolvin</string>\n" +
         (version ? "<key>CFBundleShortVersionString</key><string>" + *version + "</string>\n"
                  : std::string()) +
         "</dict></plist>\n";
}

// An unsigned Tolvin.app in a folder of its own (whose path has spaces).
class BundleFixture {
 public:
  BundleFixture() : bundle_(temp_.path() / "with spaces" / "Tolvin.app") {
    writeFileWithMode(bundle_ / "Contents/Info.plist", "<plist><dict/></plist>\n");
    writeFileWithMode(bundle_ / "Contents/Linux/tolvin", "#!/bin/sh\necho 1.1\n", 0755);
    writeFileWithMode(bundle_ / "Contents/Resources/icon.png", std::string(3000, '\x89'));
    writeFileWithMode(bundle_ / "Contents/Resources/tolvin.desktop", "[Desktop Entry]\n");
  }
  const std::filesystem::path& bundle() const { return bundle_; }
  const std::filesystem::path& folder() const { return temp_.path(); }

 private:
  TempDir temp_;
  std::filesystem::path bundle_;
};

}  // namespace tolvin::testing
