#include "update/staging.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "bundle_fixture.h"
#include "core/error.h"
#include "core/fd.h"
#include "support/temp_dir.h"
#include "update/bundle_layout.h"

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

// Whoever may change the updates folder or a staging folder could swap an update between its
// check and its install: both are this user's alone, or not used.
TEST(StagingTest, TheUpdatesFolderAndTheStagingFolderAreThisUsersAlone) {
  testing::TempDir temp;
  const fs::path data = temp.path() / "data";
  const fs::path updates = data / "Tolvin/Updates";
  fs::create_directories(updates);
  fs::permissions(updates, fs::perms(0777));
  const auto staging = StagingFolder::rebuild(data, "1.2");
  ASSERT_TRUE(staging);
  EXPECT_EQ(fs::status(updates).permissions(), fs::perms(0700)) << "others' access stays";
  EXPECT_EQ(fs::status(staging->path()).permissions(), fs::perms(0700));

  // Opened to others since, both are closed again before the update is taken from them; a
  // folder the person made read-only keeps that.
  fs::permissions(updates, fs::perms(0755));
  fs::permissions(staging->path(), fs::perms(0577));
  staging->checkPrivate();
  EXPECT_EQ(fs::status(updates).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(staging->path()).permissions(), fs::perms(0500));
  fs::permissions(staging->path(), fs::perms(0700));

  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  // Another user's staging folder is refused, and so is another user's updates folder, whose
  // contents stay as they are.
  constexpr uid_t kSomeoneElse = 4242;
  ASSERT_EQ(::chown(staging->path().c_str(), kSomeoneElse, kSomeoneElse), 0);
  try {
    staging->checkPrivate();
    ADD_FAILURE() << "another user's staging folder was taken";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), staging->path().string() +
                               " belongs to another user (uid 4242), so Tolvin does not stage "
                               "updates in it");
  }
  testing::writeFileWithMode(updates / "1.3" / "theirs", "theirs");
  ASSERT_EQ(::chown(updates.c_str(), kSomeoneElse, kSomeoneElse), 0);
  try {
    StagingFolder::rebuild(data, "1.3");
    ADD_FAILURE() << "another user's updates folder was used";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), updates.string() +
                               " belongs to another user (uid 4242), so Tolvin does not stage "
                               "updates in it");
  }
  EXPECT_EQ(readFile((updates / "1.3" / "theirs").c_str()), "theirs");
  EXPECT_EQ(fs::status(updates).permissions(), fs::perms(0700));
}

// A version's folder is held while its StagingFolder lives: another Tolvin (another opening of the
// folder, as another process makes) neither rebuilds it nor clears it as a leftover.
TEST(StagingTest, AVersionAnotherTolvinHoldsIsNeitherRebuiltNorCleared) {
  testing::TempDir temp;
  const fs::path data = temp.path() / "data";
  const auto all = [](const std::string&) { return true; };
  auto mine = StagingFolder::rebuild(data, "1.2");
  ASSERT_TRUE(mine);
  testing::writeFileWithMode(mine->path() / kStagedZipName, "zip");
  try {
    StagingFolder::rebuild(data, "1.2");
    ADD_FAILURE() << "a held version was rebuilt";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), mine->path().string() + " is in use by another Tolvin");
  }
  removeLeftoverStaging(data, all);
  EXPECT_EQ(readFile((mine->path() / kStagedZipName).c_str()), "zip");
  const fs::path path = mine->path();
  mine.reset();
  removeLeftoverStaging(data, all);
  EXPECT_FALSE(fs::exists(path));

  // Only what `which` picks is cleared.
  StagingFolder::rebuild(data, "1.3");
  StagingFolder::rebuild(data, "1.4");
  removeLeftoverStaging(data, [](const std::string& name) { return name == "1.3"; });
  EXPECT_FALSE(fs::exists(data / "Tolvin/Updates/1.3"));
  EXPECT_TRUE(fs::exists(data / "Tolvin/Updates/1.4"));

  // Clearing makes nothing where there is no updates folder.
  removeLeftoverStaging(temp.path() / "none", all);
  EXPECT_FALSE(fs::exists(temp.path() / "none"));
}

// Runs `work` in a child process that cannot pass over folder permissions (as a test run by
// root otherwise can): whether it returned true.
bool withoutPassingPermissions(const std::function<bool()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capget, &header, caps) != 0) ::_exit(2);
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      caps[cap / 32].effective &= ~(1u << (cap % 32));
    }
    if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(2);
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Folders left without the owner's permission to read, search or write (by another program or
// by hand) would stop every attempt at that version: they are emptied all the same.
TEST(StagingTest, RebuildingEmptiesFoldersLeftWithoutPermissions) {
  testing::TempDir temp;
  const fs::path data = temp.path() / "data";
  const fs::path staging = data / "Tolvin/Updates/1.2";
  const fs::perms modes[] = {fs::perms(0500), fs::perms(0300), fs::perms(0000)};
  for (const fs::perms mode : modes) {
    const fs::path folder = staging / ("mode " + std::to_string(int(mode))) / "inner";
    testing::writeFileWithMode(folder / "junk", "junk");
    fs::permissions(folder, mode);
    fs::permissions(folder.parent_path(), mode);
  }
  EXPECT_TRUE(withoutPassingPermissions([&] {
    try {
      return StagingFolder::rebuild(data, "1.2").has_value();
    } catch (const Error&) {
      return false;
    }
  })) << "the folder could not be rebuilt";
  EXPECT_TRUE(fs::is_directory(staging));
  EXPECT_TRUE(fs::is_empty(staging));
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
