#include "core/prefs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PrefsTest, DefaultsTypesAndRemoval) {
  testing::TempDir dir;
  Prefs prefs(dir.path() / "sub" / "settings.json");
  EXPECT_FALSE(prefs.boolFor("paused"));
  EXPECT_EQ(prefs.stringArrayFor("codeFolders"), std::nullopt);
  EXPECT_FALSE(prefs.has("agentsAsked"));

  prefs.setBool("paused", true);
  prefs.setString("server", "http://h");
  prefs.setStringArray("codeFolders", std::vector<std::string>{"/a", "/b"});
  EXPECT_TRUE(prefs.boolFor("paused"));
  EXPECT_EQ(prefs.stringFor("server"), "http://h");
  EXPECT_EQ(prefs.stringArrayFor("codeFolders"), (std::vector<std::string>{"/a", "/b"}));

  // A value of another type reads as absent.
  EXPECT_FALSE(prefs.boolFor("server"));
  EXPECT_EQ(prefs.stringFor("paused"), std::nullopt);
  EXPECT_EQ(prefs.stringArrayFor("server"), std::nullopt);

  prefs.setString("server", std::nullopt);
  EXPECT_EQ(prefs.stringFor("server"), std::nullopt);
  EXPECT_FALSE(prefs.has("server"));

  // Persisted: a second store on the same file sees everything.
  Prefs again(prefs.path());
  EXPECT_TRUE(again.boolFor("paused"));
  EXPECT_EQ(again.stringArrayFor("codeFolders"), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(fs::status(prefs.path()).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST(PrefsTest, MixedListReadsAsAbsent) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  std::ofstream(file) << R"({"codeFolders": ["/a", 3], "paused": "yes"})";
  Prefs prefs(file);
  EXPECT_EQ(prefs.stringArrayFor("codeFolders"), std::nullopt);
  EXPECT_FALSE(prefs.boolFor("paused"));
  EXPECT_TRUE(prefs.has("paused"));
}

TEST(PrefsTest, ChangesOnDiskAreSeenAndNotLost) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  Prefs a(file);
  Prefs b(file);  // another process, in effect
  a.setString("server", "http://one");
  EXPECT_EQ(b.stringFor("server"), "http://one");
  b.setBool("paused", true);
  a.setString("pairedUser", "u1");  // must keep b's write
  Prefs fresh(file);
  EXPECT_TRUE(fresh.boolFor("paused"));
  EXPECT_EQ(fresh.stringFor("server"), "http://one");
  EXPECT_EQ(fresh.stringFor("pairedUser"), "u1");

  std::ofstream(file) << R"({"server": "http://edited"})";
  EXPECT_EQ(a.stringFor("server"), "http://edited");
}

TEST(PrefsTest, CorruptFileIsKeptAsideAndReadsEmpty) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  std::ofstream(file) << "{\"server\": \"http://h\",";  // cut short
  Prefs prefs(file);
  EXPECT_EQ(prefs.stringFor("server"), std::nullopt);
  EXPECT_EQ(readFile(dir.path() / "settings.json.corrupt"), "{\"server\": \"http://h\",");
  prefs.setBool("paused", true);
  EXPECT_TRUE(Prefs(file).boolFor("paused"));
}

TEST(PrefsTest, ThreadsWritingAndReadingAtOnceLoseNothing) {
  testing::TempDir dir;
  Prefs prefs(dir.path() / "settings.json");
  Prefs other(prefs.path());
  constexpr int kPerThread = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    Prefs& store = t % 2 == 0 ? prefs : other;
    threads.emplace_back([&store, t] {
      for (int i = 0; i < kPerThread; ++i) {
        store.setString("k" + std::to_string(t) + "-" + std::to_string(i), "v");
        (void)store.stringFor("k0-0");
      }
    });
  }
  for (auto& th : threads) th.join();
  Prefs fresh(prefs.path());
  int found = 0;
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      found += fresh.stringFor("k" + std::to_string(t) + "-" + std::to_string(i)) ? 1 : 0;
    }
  }
  // The two stores share no lock in memory; the file lock keeps every write.
  EXPECT_EQ(found, 4 * kPerThread);
}

}  // namespace
}  // namespace tolvin
