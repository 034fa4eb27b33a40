#include "core/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;

// What is at a path, and what reading it as a regular file of at most 8 bytes gives: only a
// regular file within the bound is read, and nothing at the path can make the read wait or
// run on.
TEST(ReadRegularFileTest, OnlyARegularFileWithinTheBoundIsRead) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"a file within the bound", [](const fs::path& p) { std::ofstream(p) << "12345678"; },
       "12345678"},
      {"an empty file", [](const fs::path& p) { std::ofstream{p}; }, ""},
      {"a file past the bound", [](const fs::path& p) { std::ofstream(p) << "123456789"; },
       std::nullopt},
      {"a link to a file",
       [](const fs::path& p) {
         std::ofstream(p.string() + ".target") << "linked";
         fs::create_symlink(p.string() + ".target", p);
       },
       "linked"},
      {"a pipe with no writer", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, std::nullopt},
      {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       std::nullopt},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt},
      {"nothing", [](const fs::path&) {}, std::nullopt},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "file";
    c.make(path);
    EXPECT_EQ(readRegularFile(path.c_str(), 8), c.read) << c.what;
  }
}

// Reading stops at the count: an endless input costs only that much, a shorter one is read to
// its end, and a descriptor that cannot be read gives none.
TEST(ReadAtMostTest, StopsAtTheCountOrTheEnd) {
  const Fd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(zero);
  EXPECT_EQ(readAtMost(zero.get(), 40000), std::string(40000, '\0'));
  EXPECT_EQ(readAtMost(zero.get(), 0), "");

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Fd reader(ends[0]), writer(ends[1]);
  ASSERT_TRUE(writeAll(writer.get(), "short"));
  writer.reset();
  EXPECT_EQ(readAtMost(reader.get(), 4097), "short");

  const Fd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(readAtMost(folder.get(), 10), std::nullopt);
}

}  // namespace
}  // namespace tolvin
