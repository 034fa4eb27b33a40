#include "update/staging.h"

#include <gtest/gtest.h>

#include "bundle_fixture.h"
#include "core/error.h"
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
  const fs::path data = temp.path() / "data";
  const fs::path staging = data / "Tolvin/Updates/1.2";
  ASSERT_EQ(StagingFolder::rebuild(data, "1.2")->path(), staging);
  testing::writeFileWithMode(staging / "Tolvin.app" / "old", "old");
  fs::create_directory_symlink(temp.path() / "outside", staging / "link");
  const auto rebuilt = StagingFolder::rebuild(data, "1.2");
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(fs::is_empty(staging));
  EXPECT_EQ(fs::status(staging).permissions(), fs::perms(0700));
  EXPECT_EQ(readFile((temp.path() / "outside" / "keep").c_str()), "keep");
  testing::writeFileWithMode(staging / "Tolvin.app" / "new", "new");
  rebuilt->remove();
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::is_directory(data / "Tolvin/Updates"));
  EXPECT_FALSE(StagingFolder::rebuild(data, "../1.2"));
}

TEST(StagingTest, TolvinsOwnFoldersAreNeverFollowedAsLinks) {
  for (const char* linked : {"Tolvin", "Tolvin/Updates"}) {
    testing::TempDir temp;
    const fs::path elsewhere = temp.path() / "elsewhere";
    testing::writeFileWithMode(elsewhere / "1.2" / "keep", "keep");
    testing::writeFileWithMode(elsewhere / "Updates" / "1.2" / "keep", "keep");
    const fs::path data = temp.path() / "data";
    fs::create_directories((data / linked).parent_path());
    fs::create_directory_symlink(elsewhere, data / linked);
    EXPECT_THROW(StagingFolder::rebuild(data, "1.2"), Error) << linked;
    EXPECT_EQ(readFile((elsewhere / "1.2" / "keep").c_str()), "keep") << linked;
    EXPECT_EQ(readFile((elsewhere / "Updates" / "1.2" / "keep").c_str()), "keep") << linked;
    EXPECT_TRUE(fs::is_symlink(data / linked)) << linked;
  }
  // The data folder itself is the person's: a link there (to another disk, say) is theirs.
  testing::TempDir temp;
  fs::create_directories(temp.path() / "disk");
  fs::create_directory_symlink(temp.path() / "disk", temp.path() / "data");
  const auto staging = StagingFolder::rebuild(temp.path() / "data", "1.2");
  ASSERT_TRUE(staging);
  EXPECT_TRUE(fs::is_directory(temp.path() / "disk/Tolvin/Updates/1.2"));
}

}  // namespace
}  // namespace tolvin
