#include "update/staging.h"

#include <gtest/gtest.h>

#include "bundle_fixture.h"
#include "core/fd.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;

TEST(StagingTest, AVersionNamesOneFolderInsideTheUpdatesFolder) {
  const fs::path updates = "/data/Tolvin/Updates";
  EXPECT_EQ(stagingFolder(updates, "1.4.2"), updates / "1.4.2");
  EXPECT_EQ(stagingFolder(updates, "2.0 beta"), updates / "2.0 beta");
  EXPECT_EQ(stagingFolder(updates, "..."), updates / "...");
  const std::string refused[] = {
      "", ".", "..", "../1.2", "1.2/..", "/etc", "a/b", "1\n2", std::string("1\0002", 3)};
  for (const std::string& version : refused) {
    EXPECT_EQ(stagingFolder(updates, version), std::nullopt) << version;
  }
}

TEST(StagingTest, RebuildingEmptiesTheFolderAndLeavesWhatLinksPointToAlone) {
  testing::TempDir temp;
  testing::writeFileWithMode(temp.path() / "outside" / "keep", "keep");
  const fs::path staging = temp.path() / "Updates" / "1.2";
  rebuildStagingFolder(staging);
  testing::writeFileWithMode(staging / "Tolvin.app" / "old", "old");
  fs::create_directory_symlink(temp.path() / "outside", staging / "link");
  rebuildStagingFolder(staging);
  EXPECT_TRUE(fs::is_empty(staging));
  EXPECT_EQ(fs::status(staging).permissions(), fs::perms(0700));
  EXPECT_EQ(readFile((temp.path() / "outside" / "keep").c_str()), "keep");
}

}  // namespace
}  // namespace tolvin
