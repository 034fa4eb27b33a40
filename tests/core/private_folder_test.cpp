#include "core/private_folder.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/error.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;

// An id that owns nothing of the test's (nobody).
constexpr uid_t kOtherUser = 65534;

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void makeFolder(const fs::path& path, mode_t mode) {
  fs::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PrivateFolderTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  const fs::path base_ = dir_.path() / "data";
  const fs::path folder_ = base_ / "app";
};

// What stands at the app's folder beforehand, and what becomes of it: kept (tightened) when it
// is this user's and nobody else may write in it, else moved aside with what it holds.
TEST_F(PrivateFolderTest, AFolderIsKeptOnlyWhenNobodyElseCouldHavePutAnythingInIt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool rootOnly;
    bool keptInPlace;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, false, true},
      {"made with the usual umask (755)", [](const fs::path& p) { makeFolder(p, 0755); }, false,
       true},
      {"readable by all, setgid (2755)", [](const fs::path& p) { makeFolder(p, 02755); }, false,
       true},
      // As umask 002 makes folders, in a group of the person's alone: tightened, not lost.
      {"writable by the person's own group (775)", [](const fs::path& p) { makeFolder(p, 0775); },
       false, true},
      {"writable by a group of others (775)",
       [](const fs::path& p) {
         makeFolder(p, 0775);
         ASSERT_EQ(::chown(p.c_str(), ::geteuid(), kOtherUser), 0);
       },
       true, false},
      {"writable by all (777)", [](const fs::path& p) { makeFolder(p, 0777); }, false, false},
      {"another user's (700)",
       [](const fs::path& p) {
         makeFolder(p, 0700);
         ASSERT_EQ(::chown(p.c_str(), kOtherUser, kOtherUser), 0);
       },
       true, false},
  };
  // The person's own group holds nobody else on the machines the tests run on; where it does,
  // its case says nothing.
  const group* own = ::getgrgid(::getegid());
  const bool groupOfOne = own != nullptr && (own->gr_mem == nullptr || own->gr_mem[0] == nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && ::geteuid() != 0) continue;  // only root can give a folder away
    if (!groupOfOne && std::string_view(c.what).find("own group") != std::string_view::npos) {
      continue;
    }
    fs::remove_all(base_);
    fs::create_directories(base_);
    c.make(folder_);
    const bool existed = fs::exists(folder_);
    if (existed) std::ofstream(folder_ / "before") << "what was there";

    ::testing::internal::CaptureStderr();
    const Fd made = makePrivateFolder(base_, "app");
    const std::string said = ::testing::internal::GetCapturedStderr();

    // What is open is the folder now at the path: this user's, 700.
    struct stat opened {
    }, atPath{};
    ASSERT_EQ(::fstat(made.get(), &opened), 0);
    ASSERT_EQ(::lstat(folder_.c_str(), &atPath), 0);
    EXPECT_EQ(opened.st_ino, atPath.st_ino);
    EXPECT_EQ(opened.st_uid, ::geteuid());
    EXPECT_EQ(modeOf(folder_), 0700u);
    const bool setAside = existed && !c.keptInPlace;
    EXPECT_EQ(fs::exists(folder_ / "before"), existed && c.keptInPlace);
    EXPECT_EQ(fs::exists(base_ / "app.unsafe" / "before"), setAside);
    EXPECT_EQ(said.find("moved aside to app.unsafe") != std::string::npos, setAside) << said;
  }
}

// The person's base folder is made when missing, theirs alone; every own folder below it is
// checked, not only the last, and a name already taken by an earlier set-aside is not replaced.
TEST_F(PrivateFolderTest, EveryOwnFolderOnTheWayIsCheckedAndEarlierSetAsidesStay) {
  const Fd first = makePrivateFolder(base_, "app/web");
  EXPECT_EQ(modeOf(base_), 0700u);
  EXPECT_EQ(modeOf(folder_), 0700u);
  EXPECT_EQ(modeOf(folder_ / "web"), 0700u);

  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((folder_ / "web").c_str(), 0777), 0);
  std::ofstream(folder_ / "web" / "planted") << "1";
  makeFolder(folder_ / "web.unsafe", 0700);
  std::ofstream(folder_ / "web.unsafe" / "earlier") << "2";
  ::testing::internal::CaptureStderr();
  const Fd second = makePrivateFolder(base_, "app/web");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(modeOf(folder_), 0700u);
  EXPECT_EQ(read(folder_ / "web.unsafe" / "earlier"), "2");
  EXPECT_EQ(read(folder_ / "web.unsafe.2" / "planted"), "1");
  EXPECT_TRUE(fs::is_empty(folder_ / "web"));
}

// A link the person made in the place of Tolvin's own folder (a dotfile manager's) is followed,
// and what it names is checked as the folder would be. Anyone else's link, or a file, is
// neither followed nor moved: the folder cannot be had, and what the link names is left alone.
TEST_F(PrivateFolderTest, OnlyThePersonsOwnLinkInItsPlaceIsFollowed) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool rootOnly;
    bool followed;
  };
  const Case cases[] = {
      {"the person's link to a folder", [&] { fs::create_symlink(elsewhere, folder_); }, false,
       true},
      {"another user's link to a folder",
       [&] {
         fs::create_symlink(elsewhere, folder_);
         ASSERT_EQ(::lchown(folder_.c_str(), kOtherUser, kOtherUser), 0);
       },
       true, false},
      {"a file", [&] { std::ofstream(folder_) << "a file"; }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && ::geteuid() != 0) continue;  // only root can give a link away
    fs::remove_all(base_);
    fs::remove_all(elsewhere);
    fs::create_directories(base_);
    makeFolder(elsewhere, 0755);
    c.make();
    if (c.followed) {
      const Fd web = makePrivateFolder(base_, "app/web");
      EXPECT_EQ(modeOf(elsewhere), 0700u);
      EXPECT_EQ(modeOf(elsewhere / "web"), 0700u);
    } else {
      EXPECT_THROW(makePrivateFolder(base_, "app/web"), Error);
      EXPECT_EQ(modeOf(elsewhere), 0755u);
      EXPECT_FALSE(fs::exists(elsewhere / "web"));
    }
    EXPECT_FALSE(fs::exists(base_ / "app.unsafe"));
  }
}

// What another program made in a folder of Tolvin's own, with the usual umask, loses the
// group's and others' bits; links are left, and so is what they name.
TEST_F(PrivateFolderTest, EverythingBelowLosesTheGroupsAndOthersBitsButLinksAreNotFollowed) {
  const fs::path victim = dir_.path() / "victim";
  const fs::path victimFolder = dir_.path() / "victim-folder";
  std::ofstream(victim) << "not Tolvin's";
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  makeFolder(victimFolder, 0755);

  makeFolder(folder_ / "cache" / "deep", 0755);
  ASSERT_EQ(::chmod((folder_ / "cache").c_str(), 0755), 0);
  std::ofstream(folder_ / "cookies.sqlite") << "sign-in";
  ASSERT_EQ(::chmod((folder_ / "cookies.sqlite").c_str(), 0644), 0);
  std::ofstream(folder_ / "cache" / "deep" / "entry") << "page";
  ASSERT_EQ(::chmod((folder_ / "cache" / "deep" / "entry").c_str(), 0664), 0);
  fs::create_symlink(victim, folder_ / "link");
  fs::create_symlink(victimFolder, folder_ / "cache" / "folder-link");

  const Fd store = makePrivateFolder(base_, "app");
  makeTreePrivate(store.get());

  EXPECT_EQ(modeOf(folder_), 0700u);
  EXPECT_EQ(modeOf(folder_ / "cookies.sqlite"), 0600u);
  EXPECT_EQ(modeOf(folder_ / "cache"), 0700u);
  EXPECT_EQ(modeOf(folder_ / "cache" / "deep"), 0700u);
  EXPECT_EQ(modeOf(folder_ / "cache" / "deep" / "entry"), 0600u);
  EXPECT_TRUE(fs::is_symlink(folder_ / "link"));
  EXPECT_EQ(modeOf(victim), 0644u);
  EXPECT_EQ(modeOf(victimFolder), 0755u);
  EXPECT_EQ(read(folder_ / "cookies.sqlite"), "sign-in");
}

}  // namespace
}  // namespace tolvin
