// The device token kept in a file on machines without a Secret Service, and systemd's
// credential: what is written, what is refused, and what another program's pairing changes.
#include "platform/linux/secret_store_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/fd.h"
#include "core/keychain.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using Kind = FileSecretStore::Kind;

constexpr const char* kService = "app.tolvin.Tolvin.test";

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string contentOf(const fs::path& path) {
  return readFile(path.c_str()).value_or("<unreadable>");
}

void writeWithMode(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Whatever the umask: 700 folder, 600 file, nothing else left in the folder.
TEST(FileSecretStoreTest, WritesAFileOfThisUsersAloneInOneStep) {
  testing::TempDir dir;
  FileSecretStore store(Kind::privateFiles, dir.path());
  const mode_t umask = ::umask(0);
  store.add(kService, "token", "tok-1");
  ::umask(umask);
  const fs::path folder = dir.path() / kService;
  const fs::path file = folder / "token";
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(contentOf(file), "tok-1");
  EXPECT_EQ(store.place(kService, "token"), file.string());

  // Replaced in one step: a reader of the old file still reads all of it, the name holds a new
  // file with all of the new text, and no part file stays behind.
  const Fd reader(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat before {};
  ASSERT_EQ(::fstat(reader.get(), &before), 0);
  store.add(kService, "token", "tok-2-longer");
  EXPECT_EQ(readAll(reader.get()), "tok-1");
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(contentOf(file), "tok-2-longer");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_EQ(store.lookup(kService, "token").value, "tok-2-longer");

  // A link put at the name is replaced, never written through.
  const fs::path victim = dir.path() / "victim";
  std::ofstream(victim) << "keep";
  fs::remove(file);
  fs::create_symlink(victim, file);
  store.add(kService, "token", "tok-3");
  EXPECT_EQ(contentOf(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(contentOf(file), "tok-3");

  store.remove(kService, "token");
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
  const SecretLookup gone = store.lookup(kService, "token");
  EXPECT_TRUE(gone.answered);
  EXPECT_EQ(gone.value, std::nullopt);
}

struct Planted {
  const char* name;
  std::function<void(const fs::path& file, const fs::path& dir)> plant;
  const char* refusal;
};

// What another user could read, or could have put there, is never taken for the token: it
// reads as none, `inspect` says why, and one line on standard error says so, once. Made the
// person's alone, it is read at once.
TEST(FileSecretStoreTest, RefusesAFileOthersCouldReadOrPlant) {
  const std::vector<Planted> cases = {
      {"readable by others",
       [](const fs::path& f, const fs::path&) { writeWithMode(f, "t", 0644); },
       "may be read or written by other users"},
      {"readable by the group",
       [](const fs::path& f, const fs::path&) { writeWithMode(f, "t", 0640); },
       "may be read or written by other users"},
      {"writable by others",
       [](const fs::path& f, const fs::path&) { writeWithMode(f, "t", 0602); },
       "may be read or written by other users"},
      {"a link to a private file",
       [](const fs::path& f, const fs::path& dir) {
         writeWithMode(dir / "elsewhere", "t", 0600);
         fs::create_symlink(dir / "elsewhere", f);
       },
       "is a link"},
      {"a pipe",
       [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "is not a regular file"},
      {"a folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); },
       "is not a regular file"},
      {"too large",
       [](const fs::path& f, const fs::path&) {
         writeWithMode(f, std::string(FileSecretStore::kLimit + 1, 'x'), 0600);
       },
       "is larger than 64 KiB"},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path folder = dir.path() / kService;
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path file = folder / "token";
    c.plant(file, dir.path());
    FileSecretStore store(Kind::privateFiles, dir.path());

    EXPECT_EQ(store.inspect(kService, "token").refusal, c.refusal);
    ::testing::internal::CaptureStderr();
    const SecretLookup first = store.lookup(kService, "token");
    const SecretLookup again = store.lookup(kService, "token");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(first.answered);
    EXPECT_EQ(first.value, std::nullopt);
    EXPECT_EQ(again.value, std::nullopt);
    EXPECT_EQ(said, "tolvin: " + file.string() + " " + c.refusal +
                        ", so Tolvin does not use it; make it a file of yours alone (chmod 600 " +
                        file.string() + ") or pair again\n");
  }

  testing::TempDir dir;
  FileSecretStore store(Kind::privateFiles, dir.path());
  store.add(kService, "token", "tok");
  const fs::path file = dir.path() / kService / "token";
  Keychain keychain(store, kService);
  ASSERT_EQ(keychain.get("token"), "tok");
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);  // opened to others after it was read
  EXPECT_EQ(keychain.get("token"), std::nullopt);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(keychain.get("token"), "tok");
  ::testing::internal::GetCapturedStderr();
}

// Another user's file, even with the right mode: only root can make one here.
TEST(FileSecretStoreTest, RefusesAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
  testing::TempDir dir;
  const fs::path folder = dir.path() / kService;
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  writeWithMode(folder / "token", "t", 0600);
  ASSERT_EQ(::chown((folder / "token").c_str(), 65534, 65534), 0);
  FileSecretStore store(Kind::privateFiles, dir.path());
  EXPECT_EQ(store.inspect(kService, "token").refusal, "belongs to another user");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(store.lookup(kService, "token").value, std::nullopt);
  ::testing::internal::GetCapturedStderr();
}

// `tolvin pair` in another process stores the token: the agent's next read has it, without
// a restart, and its removal the same.
TEST(FileSecretStoreTest, AnotherProgramsPairingIsReadAtOnce) {
  testing::TempDir dir;
  FileSecretStore agentFiles(Kind::privateFiles, dir.path());
  Keychain agent(agentFiles, kService);
  EXPECT_EQ(agent.get("token"), std::nullopt);
  EXPECT_EQ(agent.get("token"), std::nullopt);  // kept: nothing changed

  FileSecretStore pairFiles(Kind::privateFiles, dir.path());
  Keychain pair(pairFiles, kService);
  pair.set("token", "tok-from-pair");
  EXPECT_EQ(agent.get("token"), "tok-from-pair");
  pair.set("token", "tok-again");
  EXPECT_EQ(agent.get("token"), "tok-again");
  pair.set("token", std::nullopt);
  EXPECT_EQ(agent.get("token"), std::nullopt);

  // A file written by hand ends with its line's end, which is not part of the token.
  writeWithMode(dir.path() / kService / "token", "tok-by-hand\r\n", 0600);
  EXPECT_EQ(agent.get("token"), "tok-by-hand");
}

// Names that would leave the folder, or hide in it, are no file: nothing is read or written.
TEST(FileSecretStoreTest, AnAccountNamesOneFileInTheFolder) {
  testing::TempDir dir;
  FileSecretStore store(Kind::privateFiles, dir.path() / "config");
  for (const char* account : {"../escaped", ".hidden", "a/b", "", "sp ace"}) {
    SCOPED_TRACE(account);
    store.add(kService, account, "x");
    EXPECT_FALSE(store.lookup(kService, account).answered);
    EXPECT_EQ(store.file(kService, account), std::nullopt);
  }
  store.add("../elsewhere", "token", "x");
  EXPECT_FALSE(fs::exists(dir.path() / "escaped"));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  EXPECT_FALSE(fs::exists(dir.path() / "config" / kService));
}

// systemd's credential is never written: a removal withdraws it for the process (a token the
// service refused is not sent again), and only the value it holds brings it back.
TEST(FileSecretStoreTest, SystemdsCredentialIsReadOnly) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "tolvin-token";
  writeWithMode(file, "cred-tok\n", 0400);
  FileSecretStore store(Kind::credentials, dir.path());
  EXPECT_EQ(store.place(kService, "token"), file.string());
  EXPECT_EQ(store.lookup(kService, "token").value, "cred-tok");

  store.add(kService, "token", "another");
  EXPECT_EQ(store.lookup(kService, "token").value, "cred-tok");
  store.remove(kService, "token");
  const SecretLookup withdrawn = store.lookup(kService, "token");
  EXPECT_TRUE(withdrawn.answered);
  EXPECT_EQ(withdrawn.value, std::nullopt);
  EXPECT_EQ(contentOf(file), "cred-tok\n");
  store.add(kService, "token", "another");
  EXPECT_EQ(store.lookup(kService, "token").value, std::nullopt);
  store.add(kService, "token", "cred-tok");
  EXPECT_EQ(store.lookup(kService, "token").value, "cred-tok");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // Group-readable is how an access list for the service's user shows; others never.
  ASSERT_EQ(::chmod(file.c_str(), 0440), 0);
  EXPECT_EQ(store.lookup(kService, "token").value, "cred-tok");
  for (const mode_t open : {0444, 0460}) {
    ASSERT_EQ(::chmod(file.c_str(), open), 0);
    EXPECT_EQ(store.inspect(kService, "token").refusal, "may be read or written by other users");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(store.lookup(kService, "token").value, std::nullopt) << std::oct << open;
    ::testing::internal::GetCapturedStderr();
  }
}

}  // namespace
}  // namespace tolvin
