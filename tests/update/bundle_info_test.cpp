/*
 * Checks two lookups against bundles built in temporary folders: the version read from a bundle's
 * Info.plist, and the bundle an executable's path lies in. The version cases form a table run
 * through one loop, while the path lookups share a single folder tree. Both tests build plists
 * with the same helper, so those cases differ only in their dictionary entries.
 */
#include <gtest/gtest.h>

#include "bundle_fixture.h"
#include "support/temp_dir.h"
#include "update/bundle_layout.h"
#include "update/info_plist.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;
using testing::writeFileWithMode;

// Puts `entries` inside the outer dictionary unescaped, so callers pass finished XML.
// Concatenating std::string keeps an embedded NUL, which one case relies on.
std::string plistWith(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>" +
         entries + "</dict></plist>\n";
}

TEST(BundleInfoTest, TheVersionIsTheShortVersionStringOrZero) {
  struct Case {
    const char* what;
    std::optional<std::string> plist;  // none: no Info.plist at all
    std::string version;
  };
  const Case cases[] = {
      {"a version",
       plistWith("<key>CFBundleIdentifier</key><string>app.tolvin.Tolvin</string>"
                 "<key>CFBundleShortVersionString</key><string>1.10.2</string>"),
       "1.10.2"},
      {"no version key", plistWith("<key>CFBundleExecutable</key><string>tolvin</string>"), "0"},
      {"a number, not a text", plistWith("<key>CFBundleShortVersionString</key><real>1.2</real>"),
       "0"},
      // libplist's copying reader would abort the process on it.
      {"a text holding a NUL",
       plistWith(std::string("<key>CFBundleShortVersionString</key><string>1.2") + '\0' +
                 "3</string>"),
       "0"},
      {"not a dictionary", "<plist version=\"1.0\"><array><string>1.2</string></array></plist>",
       "0"},
      {"not XML", "CFBundleShortVersionString = 1.2", "0"},
      {"empty", "", "0"},
      {"no Info.plist", std::nullopt, "0"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so the "no Info.plist" case can't find the plist of the case
    // before it.
    testing::TempDir temp;
    const fs::path bundle = temp.path() / "Tolvin.app";
    fs::create_directories(bundle / "Contents");
    // An empty string still writes a file of zero bytes; only nullopt leaves the file out.
    if (c.plist) writeFileWithMode(bundle / "Contents/Info.plist", *c.plist);
    EXPECT_EQ(bundleVersion(bundle), c.version) << c.what;
  }
  EXPECT_EQ(bundleVersion(std::nullopt), "0");
}

TEST(BundleInfoTest, AnExecutableBelongsToABundleOnlyInsideItsContentsLinux) {
  testing::TempDir temp;
  const fs::path bundle = temp.path() / "with spaces" / "Tolvin.app";
  // An empty dictionary is enough here: the bundle is expected to be found without an identifier
  // or version.
  writeFileWithMode(bundle / "Contents/Info.plist", plistWith(""));
  writeFileWithMode(bundle / "Contents/Linux/tolvin", "", 0755);
  writeFileWithMode(temp.path() / "build/bin/tolvin", "", 0755);
  writeFileWithMode(temp.path() / "Bare.app/Contents/Linux/tolvin", "", 0755);
  EXPECT_EQ(bundleOfExecutable(bundle / "Contents/Linux/tolvin"), bundle);
  EXPECT_EQ(bundleOfExecutable(temp.path() / "build/bin/tolvin"), std::nullopt);
  EXPECT_EQ(bundleOfExecutable(temp.path() / "Bare.app/Contents/Linux/tolvin"), std::nullopt)
      << "no Info.plist";
  // Nothing is written at this path; it lies in the bundle that has an Info.plist, but directly in
  // Contents rather than in Contents/Linux.
  EXPECT_EQ(bundleOfExecutable(bundle / "Contents/tolvin"), std::nullopt);
}

}  // namespace
}  // namespace tolvin
