// The swap on a real file system that cannot exchange two names: a bindfs (FUSE) mount, which
// answers RENAME_EXCHANGE with EINVAL as NFS, SMB and eCryptfs do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bundle_fixture.h"
#include "core/error.h"
#include "core/fd.h"
#include "platform/subprocess.h"
#include "sign_bundle.h"
#include "signing_key.h"
#include "support/temp_dir.h"
#include "update/bundle_layout.h"
#include "update/bundle_swap.h"
#include "update/folder_walk.h"
#include "update/signature.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::writeFileWithMode;

constexpr const char* kBindfs = "/usr/bin/bindfs";
constexpr const char* kFusermount = "/usr/bin/fusermount";
constexpr const char* kIdentifier = "app.tolvin.Tolvin";
constexpr const char* kTeam = "TOLVINTEAM";

dev_t deviceOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

// `source` mounted again at `mount` through bindfs, run in the foreground as this test's child
// and ended by unmounting. `unavailable` says why there is no mount, when there is none.
class BindfsMount {
 public:
  BindfsMount(const fs::path& source, const fs::path& mount) : mount_(mount) {
    if (::access(kBindfs, X_OK) != 0) {
      unavailable = "bindfs is not installed (Debian package bindfs)";
      return;
    }
    if (const Fd fuse(::open("/dev/fuse", O_RDWR | O_CLOEXEC)); !fuse) {
      unavailable = std::string("FUSE is not available here (/dev/fuse: ") + strerror(errno) + ")";
      return;
    }
    fs::create_directories(source);
    fs::create_directories(mount);
    process_ = Subprocess::spawn({.executable = kBindfs,
                                  .args = {"-f", source.string(), mount.string()},
                                  .onErrorOutput = [this](std::string_view s) { output_ += s; }});
    // Mounted once the folder is on another device; the bound is for a mount that never comes.
    const dev_t before = deviceOf(source);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (process_->running() && deviceOf(mount) == before &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);  // another process's progress, not a timed behaviour
    if (deviceOf(mount) == before || !process_->running()) {
      process_->waitForOutput(5s);
      unavailable = "bindfs could not mount a folder here: " + output_;
    }
  }
  ~BindfsMount() {
    if (!process_) return;
    if (unavailable.empty()) {
      Subprocess::spawn({.executable = kFusermount, .args = {"-u", mount_.string()}})->wait();
    }
    if (!process_->waitFor(30s)) {
      process_->signal(SIGKILL);
      process_->wait();
    }
  }
  BindfsMount(const BindfsMount&) = delete;
  BindfsMount& operator=(const BindfsMount&) = delete;

  std::string unavailable;

 private:
  fs::path mount_;
  std::shared_ptr<Subprocess> process_;
  std::string output_;
};

TEST(BundleSwapFuseTest, OnAFileSystemWithoutAnExchangeTheUpdateTakesTheBundlesPlace) {
  testing::TempDir temp;
  const fs::path mount = temp.path() / "mounted";
  const BindfsMount bindfs(temp.path() / "source", mount);
  if (!bindfs.unavailable.empty()) GTEST_SKIP() << bindfs.unavailable;
  const sign::SigningKey key = sign::SigningKey::generate();
  const BundleSigner signer{key.publicKeyBase64(), kIdentifier, kTeam};
  const fs::path running = mount / "Apps" / kBundleName;
  writeFileWithMode(running / kBundleInfoPlist, testing::infoPlist("1.0"));
  writeFileWithMode(running / kBundleExecutable, "old\n", 0755);
  {
    // The file system really has no exchange, so the two renames are what is tried here.
    fs::create_directories(mount / "a");
    fs::create_directories(mount / "b");
    errno = 0;
    EXPECT_NE(::renameat2(AT_FDCWD, (mount / "a").c_str(), AT_FDCWD, (mount / "b").c_str(),
                          RENAME_EXCHANGE),
              0);
    EXPECT_EQ(errno, EINVAL);
  }
  // Staged on the same mount, and on the file system under it (copied beside the bundle first).
  for (const fs::path& folder : {mount / "staging", temp.path() / "staging"}) {
    const fs::path staged = folder / kBundleName;
    writeFileWithMode(staged / kBundleInfoPlist, testing::infoPlist("1.1"));
    writeFileWithMode(staged / kBundleExecutable, "new " + folder.string() + "\n", 0755);
    sign::signBundle(staged, key, kIdentifier, kTeam);
    const Fd stagingFolder = openRealFolder(AT_FDCWD, folder);
    swapInBundle(running, stagingFolder.get(), kBundleName,
                 [&](int bundle) { return signedByVelko(bundle, signer); });
    EXPECT_EQ(readFile((running / kBundleExecutable).c_str()), "new " + folder.string() + "\n");
    EXPECT_TRUE(signedByVelko(running, signer)) << folder;
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(running.parent_path()))
      beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{kBundleName}) << folder;
    EXPECT_FALSE(fs::exists(staged)) << folder;
  }
}

}  // namespace
}  // namespace tolvin
