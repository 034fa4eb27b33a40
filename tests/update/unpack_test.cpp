#include "update/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bundle_fixture.h"
#include "core/error.h"
#include "core/fd.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;

struct Entry {
  std::string path;
  mode_t type = AE_IFREG;
  std::string data;      // a file's bytes
  std::string link;      // a symbolic link's target
  std::string hardlink;  // the path a hard link names
  unsigned mode = 0644;
};

struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

enum class Format { kZip, kTar };

// An archive written with libarchive's own writer, which stores paths and links as given.
void writeArchive(const fs::path& file, Format format, const std::vector<Entry>& entries) {
  const std::unique_ptr<archive, WriterFree> writer(archive_write_new());
  if (format == Format::kZip)
    archive_write_set_format_zip(writer.get());
  else
    archive_write_set_format_pax_restricted(writer.get());
  ASSERT_EQ(archive_write_open_filename(writer.get(), file.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_filetype(entry.get(), e.type);
    archive_entry_set_perm(entry.get(), e.mode);
    archive_entry_set_size(entry.get(), la_int64_t(e.data.size()));
    if (!e.link.empty()) archive_entry_set_symlink(entry.get(), e.link.c_str());
    if (!e.hardlink.empty()) {
      archive_entry_set_hardlink(entry.get(), e.hardlink.c_str());
      archive_entry_set_size(entry.get(), 0);
    }
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry.get(), makedev(1, 3));
    ASSERT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK)
        << e.path << ": " << archive_error_string(writer.get());
    if (!e.data.empty()) {
      ASSERT_EQ(archive_write_data(writer.get(), e.data.data(), e.data.size()),
                la_ssize_t(e.data.size()));
    }
  }
  ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
}

// Every path under `root`, relative to it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.insert(e.path().lexically_relative(root).generic_string());
  return out;
}

class UnpackTest : public ::testing::Test {
 protected:
  UnpackTest() {
    fs::create_directories(staging());
    testing::writeFileWithMode(outside() / "secret", "keep me", 0644);
  }
  fs::path archive() const { return temp_.path() / "Tolvin.zip"; }
  fs::path staging() const { return temp_.path() / "Updates" / "1.2"; }
  fs::path outside() const { return temp_.path() / "outside"; }

  // Whether nothing but the staging folder's contents changed.
  void expectNothingOutside(const std::string& what) const {
    std::set<std::string> around;
    for (const std::string& path : tree(temp_.path()))
      if (!path.starts_with("Updates/1.2/")) around.insert(path);
    EXPECT_EQ(around, (std::set<std::string>{"Tolvin.zip", "Updates", "Updates/1.2", "outside",
                                             "outside/secret"}))
        << what;
    EXPECT_EQ(readFile((outside() / "secret").c_str()), "keep me") << what;
    struct stat st {};
    ASSERT_EQ(::stat((outside() / "secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << what;
  }

  testing::TempDir temp_;
};

TEST_F(UnpackTest, UnpacksFilesFoldersAndInsideLinksWithTheirModes) {
  writeArchive(archive(), Format::kZip,
               {{.path = "Tolvin.app/", .type = AE_IFDIR, .mode = 0755},
                {.path = "Tolvin.app/Contents/Linux/tolvin", .data = "#!/bin/sh\n", .mode = 04755},
                {.path = "Tolvin.app/Contents/Info.plist", .data = std::string(100000, 'p')},
                {.path = "./Tolvin.app//Contents/Resources/empty", .mode = 0600},
                {.path = "Tolvin.app/Contents/current",
                 .type = AE_IFLNK,
                 .link = "Linux/tolvin",
                 .mode = 0777},
                {.path = "Tolvin.app/Contents/Resources/up",
                 .type = AE_IFLNK,
                 .link = "../../../Tolvin.app/Contents/Info.plist",
                 .mode = 0777}});
  unpackArchive(archive(), staging());
  const fs::path app = staging() / "Tolvin.app";
  EXPECT_EQ(readFile((app / "Contents/Linux/tolvin").c_str()), "#!/bin/sh\n");
  // Set-user-ID never survives unpacking.
  EXPECT_EQ(fs::status(app / "Contents/Linux/tolvin").permissions(), fs::perms(0755));
  EXPECT_EQ(readFile((app / "Contents/Info.plist").c_str()), std::string(100000, 'p'));
  EXPECT_EQ(fs::status(app / "Contents/Resources/empty").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::read_symlink(app / "Contents/current"), "Linux/tolvin");
  EXPECT_EQ(fs::read_symlink(app / "Contents/Resources/up"),
            "../../../Tolvin.app/Contents/Info.plist");
  EXPECT_EQ(readFile((app / "Contents/Resources/up").c_str()).value_or("").size(), 100000u);
  expectNothingOutside("a good archive");
}

TEST_F(UnpackTest, RefusesEveryEntryThatCouldReachOutside) {
  struct Case {
    const char* what;
    Format format;
    std::vector<Entry> entries;
  };
  const std::string absolute = (outside() / "abs").string();
  const Case cases[] = {
      {"an absolute path", Format::kZip, {{.path = absolute, .data = "x"}}},
      {"an absolute folder",
       Format::kZip,
       {{.path = outside().string() + "/d/", .type = AE_IFDIR}}},
      {"a ..", Format::kZip, {{.path = "../../outside/dotdot", .data = "x"}}},
      {"a .. inside a path",
       Format::kZip,
       {{.path = "Tolvin.app/../../../outside/x", .data = "x"}}},
      {"a symbolic link out, then a file through it",
       Format::kZip,
       {{.path = "Tolvin.app/out", .type = AE_IFLNK, .link = "../../../outside"},
        {.path = "Tolvin.app/out/planted", .data = "x"}}},
      {"a symbolic link climbing one folder too many",
       Format::kZip,
       {{.path = "Tolvin.app/Contents/Resources/up",
         .type = AE_IFLNK,
         .link = "../../../../outside/secret"}}},
      {"a symbolic link to an absolute path",
       Format::kZip,
       {{.path = "Tolvin.app/out", .type = AE_IFLNK, .link = outside().string()}}},
      {"a link climbing after a name (the name may be a link to a shallower folder)",
       Format::kZip,
       {{.path = "here", .type = AE_IFLNK, .link = "."},
        {.path = "d/y", .type = AE_IFLNK, .link = "../here/.."}}},
      {"a file through an inside link",
       Format::kZip,
       {{.path = "Tolvin.app/", .type = AE_IFDIR},
        {.path = "alias", .type = AE_IFLNK, .link = "Tolvin.app"},
        {.path = "alias/file", .data = "x"}}},
      {"a file over an earlier link",
       Format::kZip,
       {{.path = "f", .type = AE_IFLNK, .link = "g"}, {.path = "f", .data = "x"}}},
      {"a path twice", Format::kZip, {{.path = "f", .data = "x"}, {.path = "f", .data = "y"}}},
      {"a hard link out",
       Format::kTar,
       {{.path = "Tolvin.app/h", .hardlink = "../../outside/secret"}}},
      {"a hard link to an absolute path",
       Format::kTar,
       {{.path = "Tolvin.app/h", .hardlink = (outside() / "secret").string()}}},
      {"a character device", Format::kTar, {{.path = "Tolvin.app/null", .type = AE_IFCHR}}},
      {"a pipe", Format::kTar, {{.path = "Tolvin.app/fifo", .type = AE_IFIFO}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(staging());
    fs::create_directories(staging());
    writeArchive(archive(), c.format, c.entries);
    EXPECT_THROW(unpackArchive(archive(), staging()), Error) << c.what;
    expectNothingOutside(c.what);
  }
}

TEST_F(UnpackTest, OnlyZipArchivesAreUnpackedAndNoHardLinkEvenInside) {
  // Updates are only ever zips; a tar could also carry hard links, which a zip cannot.
  struct Case {
    const char* what;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"a plain tar", {{.path = "Tolvin.app/a", .data = "file"}}},
      {"a hard link inside the folder",
       {{.path = "Tolvin.app/a", .data = "same"},
        {.path = "Tolvin.app/b", .hardlink = "Tolvin.app/a"}}},
      {"a hard link to an inside link, to plant it at another depth",
       {{.path = "Tolvin.app/Contents/up", .type = AE_IFLNK, .link = "../.."},
        {.path = "up", .hardlink = "Tolvin.app/Contents/up"}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(staging());
    fs::create_directories(staging());
    writeArchive(archive(), Format::kTar, c.entries);
    EXPECT_THROW(unpackArchive(archive(), staging()), Error) << c.what;
    EXPECT_TRUE(fs::is_empty(staging())) << c.what;
    expectNothingOutside(c.what);
  }
}

// A zip as libarchive reads it never carries hard links or devices, so the archives above cannot
// show their refusal: the rule itself is checked on entries made here.
TEST(UnbundledKindTest, HardLinksDevicesPipesAndSocketsAreRefused) {
  struct Case {
    const char* what;
    mode_t type;
    const char* hardlink;
    bool refused;
  };
  const Case cases[] = {
      {"a file", AE_IFREG, nullptr, false},
      {"a folder", AE_IFDIR, nullptr, false},
      {"a symbolic link", AE_IFLNK, nullptr, false},
      {"a hard link", AE_IFREG, "Tolvin.app/a", true},
      {"a character device", AE_IFCHR, nullptr, true},
      {"a block device", AE_IFBLK, nullptr, true},
      {"a pipe", AE_IFIFO, nullptr, true},
      {"a socket", AE_IFSOCK, nullptr, true},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                         archive_entry_free);
    archive_entry_set_pathname(entry.get(), "Tolvin.app/b");
    archive_entry_set_filetype(entry.get(), c.type);
    if (c.hardlink) archive_entry_set_hardlink(entry.get(), c.hardlink);
    if (c.refused) {
      EXPECT_THROW(refuseUnbundledKind(entry.get()), Error) << c.what;
    } else {
      EXPECT_NO_THROW(refuseUnbundledKind(entry.get())) << c.what;
    }
  }
}

TEST_F(UnpackTest, TheArchiveIsMeasuredFromItsDirectoryWithoutUnpacking) {
  writeArchive(archive(), Format::kZip,
               {{.path = "Tolvin.app/", .type = AE_IFDIR},
                {.path = "Tolvin.app/a", .data = std::string(3000, 'a')},
                {.path = "Tolvin.app/b", .data = "bb"},
                {.path = "Tolvin.app/l", .type = AE_IFLNK, .link = "a"},
                {.path = "Tolvin.app/empty"}});
  const ArchiveSize size = measureArchive(archive());
  EXPECT_EQ(size.entries, 5u);
  EXPECT_EQ(size.bytes, 3002u);
  EXPECT_TRUE(fs::is_empty(staging()));
  testing::writeFileWithMode(archive(), "<html>404</html>");
  EXPECT_THROW(measureArchive(archive()), Error);
}

TEST(UnpackRoomTest, UpToTwoGibibytesAndAHundredThousandEntriesWithRoomForThemOnDisk) {
  constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;
  constexpr std::uint64_t kPlenty = std::uint64_t(1) << 40;
  struct Case {
    ArchiveSize size;
    std::uint64_t freeBytes;
    UnpackRoom room;
  };
  const Case cases[] = {
      {{1, 0}, kPlenty, UnpackRoom::kFits},
      {{100'000, 2 * kGiB}, kPlenty, UnpackRoom::kFits},
      {{100'001, 10}, kPlenty, UnpackRoom::kTooLarge},
      {{10, 2 * kGiB + 1}, kPlenty, UnpackRoom::kTooLarge},
      {{10, 2 * kGiB + 1}, 0, UnpackRoom::kTooLarge},
      // Each entry takes a block beyond its bytes.
      {{10, 1000}, 1000 + 10 * 4096, UnpackRoom::kFits},
      {{10, 1000}, 1000 + 10 * 4096 - 1, UnpackRoom::kNoSpace},
      {{100'000, 2 * kGiB}, 2 * kGiB, UnpackRoom::kNoSpace},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unpackRoom(c.size, c.freeBytes), c.room)
        << c.size.entries << " entries, " << c.size.bytes << " bytes, " << c.freeBytes << " free";
  }
  EXPECT_EQ(unpackRoom({3, 100}, kPlenty, {.maxBytes = 99, .maxEntries = 3}),
            UnpackRoom::kTooLarge);
  EXPECT_EQ(unpackRoom({4, 99}, kPlenty, {.maxBytes = 99, .maxEntries = 3}), UnpackRoom::kTooLarge);
  EXPECT_EQ(unpackRoom({3, 99}, kPlenty, {.maxBytes = 99, .maxEntries = 3}), UnpackRoom::kFits);
}

// Before a byte is downloaded: room for the zip and as much again for what it unpacks to, or a
// fixed amount when the service did not say how big it is.
TEST(UnpackRoomTest, ADownloadNeedsRoomForTheZipAndItsUnpacking) {
  constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
  constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;
  struct Case {
    std::optional<std::uint64_t> zipBytes;
    std::uint64_t freeBytes;
    UnpackRoom room;
  };
  const Case cases[] = {
      {30 * kMiB, 60 * kMiB, UnpackRoom::kFits},
      {30 * kMiB, 60 * kMiB - 1, UnpackRoom::kNoSpace},
      {0, 0, UnpackRoom::kFits},
      {2 * kGiB, UINT64_MAX, UnpackRoom::kFits},
      {2 * kGiB + 1, UINT64_MAX, UnpackRoom::kTooLarge},
      {UINT64_MAX, UINT64_MAX, UnpackRoom::kTooLarge},
      {std::nullopt, 128 * kMiB, UnpackRoom::kFits},
      {std::nullopt, 128 * kMiB - 1, UnpackRoom::kNoSpace},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(downloadRoom(c.zipBytes, c.freeBytes), c.room)
        << (c.zipBytes ? std::to_string(*c.zipBytes) : "unknown") << " bytes, " << c.freeBytes
        << " free";
  }
  EXPECT_EQ(downloadRoom(100, UINT64_MAX, {.maxBytes = 99}), UnpackRoom::kTooLarge);
}

TEST_F(UnpackTest, UnpackingStopsAtTheLimitsWhateverTheArchiveSaid) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    UnpackLimits limits;
    bool fits;
  };
  const std::vector<Entry> files = {{.path = "Tolvin.app/", .type = AE_IFDIR},
                                    {.path = "Tolvin.app/a", .data = std::string(600, 'a')},
                                    {.path = "Tolvin.app/b", .data = std::string(400, 'b')}};
  const Case cases[] = {
      {"exactly the limits", files, {.maxBytes = 1000, .maxEntries = 3}, true},
      {"a byte too many", files, {.maxBytes = 999, .maxEntries = 3}, false},
      {"an entry too many", files, {.maxBytes = 1000, .maxEntries = 2}, false},
      {"folders count as entries",
       {{.path = "a/", .type = AE_IFDIR}, {.path = "b/", .type = AE_IFDIR}},
       {.maxBytes = 0, .maxEntries = 1},
       false},
  };
  for (const Case& c : cases) {
    fs::remove_all(staging());
    fs::create_directories(staging());
    writeArchive(archive(), Format::kZip, c.entries);
    if (c.fits) {
      EXPECT_NO_THROW(unpackArchive(archive(), staging(), c.limits)) << c.what;
    } else {
      EXPECT_THROW(unpackArchive(archive(), staging(), c.limits), Error) << c.what;
    }
    expectNothingOutside(c.what);
  }
  // Paths nest no deeper than any bundle does.
  std::string deep = "Tolvin.app";
  for (int i = 0; i < 64; ++i) deep += "/d";
  fs::remove_all(staging());
  fs::create_directories(staging());
  writeArchive(archive(), Format::kZip, {{.path = deep, .data = "x"}});
  EXPECT_THROW(unpackArchive(archive(), staging()), Error);
}

TEST_F(UnpackTest, AnythingButAnArchiveIsRefused) {
  testing::writeFileWithMode(archive(), "<html>404</html>");
  EXPECT_THROW(unpackArchive(archive(), staging()), Error);
  EXPECT_THROW(unpackArchive(temp_.path() / "missing.zip", staging()), Error);
  expectNothingOutside("not an archive");
}

}  // namespace
}  // namespace tolvin
