#include "update/bundle_swap.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bundle_fixture.h"
#include "core/error.h"
#include "core/fd.h"
#include "sign_bundle.h"
#include "signing_key.h"
#include "update/bundle_layout.h"
#include "update/signature.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;
using sign::SigningKey;
using testing::writeFileWithMode;

constexpr const char* kIdentifier = "app.tolvin.Tolvin";
constexpr const char* kTeam = "TOLVINTEAM";

// Every path under `root`, relative to it, with each file's bytes ("/" for a folder, "->" and
// the target for a link).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).generic_string();
    out[rel] = e.is_symlink()        ? "->" + fs::read_symlink(e.path()).string()
               : e.is_regular_file() ? *readFile(e.path().c_str())
                                     : std::string("/");
  }
  return out;
}

// The running bundle in a folder of its own and a signed update staged on this file system or,
// when the machine has one, on another.
class BundleSwapTest : public ::testing::Test {
 protected:
  BundleSwapTest() {
    writeFileWithMode(running() / kBundleInfoPlist, testing::infoPlist("1.0"));
    writeFileWithMode(running() / kBundleExecutable, "old\n", 0755);
  }
  ~BundleSwapTest() override {
    if (!otherFileSystem_.empty()) fs::remove_all(otherFileSystem_);
  }

  fs::path running() const { return temp_.path() / "Apps" / kBundleName; }
  // A signed bundle for 1.1 in `folder`.
  fs::path stage(const fs::path& folder) {
    const fs::path bundle = folder / kBundleName;
    writeFileWithMode(bundle / kBundleInfoPlist, testing::infoPlist("1.1"));
    writeFileWithMode(bundle / kBundleExecutable, "new\n", 0755);
    sign::signBundle(bundle, key_, kIdentifier, kTeam);
    return bundle;
  }
  // A folder on a file system other than the running bundle's; empty when there is none.
  fs::path otherFileSystem() {
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(temp_.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0)
      return {};
    std::string pattern = "/dev/shm/tolvin-swap-test.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return otherFileSystem_ = pattern;
  }
  bool signedBundle(int folder) const {
    return signedByVelko(folder, {key_.publicKeyBase64(), kIdentifier, kTeam});
  }
  // What lies beside the running bundle, the bundle aside.
  std::vector<fs::path> beside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(running().parent_path()))
      if (e.path() != running()) out.push_back(e.path());
    return out;
  }
  void expectRunningUntouched(const std::map<std::string, std::string>& before,
                              const std::string& what) {
    EXPECT_FALSE(fs::is_symlink(running())) << what;
    EXPECT_EQ(snapshot(running()), before) << what;
    EXPECT_TRUE(beside().empty()) << what << ": something left beside the application";
  }

  testing::TempDir temp_;
  SigningKey key_ = SigningKey::generate();
  fs::path otherFileSystem_;
};

TEST_F(BundleSwapTest, TheCopyBesideTheApplicationIsWhatIsCheckedAndSwappedIn) {
  const fs::path other = otherFileSystem();
  if (other.empty()) GTEST_SKIP() << "no second file system to stage on";
  const fs::path staged = stage(other);
  const auto stagedBefore = snapshot(staged);
  const auto before = snapshot(running());
  // The copy is changed once it is made, before its check: the check must see the change.
  const auto verify = [&](int folder) {
    const auto copies = beside();
    EXPECT_EQ(copies.size(), 1u) << "the copy is made beside the application";
    for (const fs::path& copy : copies) writeFileWithMode(copy / "Contents/Linux/planted", "x");
    return signedBundle(folder);
  };
  EXPECT_THROW(swapInBundle(running(), staged, verify), Error);
  expectRunningUntouched(before, "a changed copy");
  EXPECT_EQ(snapshot(staged), stagedBefore) << "the staged update stays for another try";

  // Unchanged, the same copy is checked and swapped in, and nothing is left of it or the staged
  // bundle.
  swapInBundle(running(), staged, [&](int folder) { return signedBundle(folder); });
  EXPECT_EQ(readFile((running() / kBundleExecutable).c_str()), "new\n");
  EXPECT_TRUE(beside().empty());
  EXPECT_FALSE(fs::exists(staged));
}

TEST_F(BundleSwapTest, NoLinkIsSwappedInCopiedOrFollowed) {
  struct Case {
    const char* what;
    bool otherFileSystem;
    // Prepares the staged bundle at `staged`; answers what to hand to the swap.
    std::function<fs::path(const fs::path& staged)> prepare;
    // Runs once the check passed, right before the swap.
    std::function<void(const fs::path& incoming)> afterCheck = [](const fs::path&) {};
  };
  const Case cases[] = {
      {"the staged bundle a link to a signed folder", false,
       [](const fs::path& s) {
         fs::rename(s, s.parent_path() / "real");
         fs::create_directory_symlink("real", s);
         return s;
       }},
      {"the staged bundle a link, staged on another file system", true,
       [](const fs::path& s) {
         fs::rename(s, s.parent_path() / "real");
         fs::create_directory_symlink("real", s);
         return s;
       }},
      {"a link inside the bundle, staged on another file system", true,
       [](const fs::path& s) {
         fs::create_symlink("/etc/hostname", s / "Contents/hostname");
         return s;
       }},
      {"a folder inside the bundle a link, staged on another file system", true,
       [](const fs::path& s) {
         fs::rename(s / "Contents/Linux", s.parent_path() / "Linux");
         fs::create_directory_symlink("../../Linux", s / "Contents/Linux");
         return s;
       }},
      {"the checked bundle replaced by a link to it right before the swap", false,
       [](const fs::path& s) { return s; },
       [](const fs::path& incoming) {
         fs::rename(incoming, incoming.parent_path() / "real");
         fs::create_directory_symlink("real", incoming);
       }},
      {"the checked bundle replaced by another folder right before the swap", false,
       [](const fs::path& s) { return s; },
       [](const fs::path& incoming) {
         fs::rename(incoming, incoming.parent_path() / "checked");
         fs::copy(incoming.parent_path() / "checked", incoming, fs::copy_options::recursive);
       }},
  };
  for (const Case& c : cases) {
    fs::path folder = temp_.path() / "staging";
    if (c.otherFileSystem) {
      folder = otherFileSystem();
      if (folder.empty()) continue;  // no second file system here
    }
    fs::remove_all(folder);
    const fs::path staged = c.prepare(stage(folder));
    const auto before = snapshot(running());
    const auto verify = [&](int bundle) {
      const bool ok = signedBundle(bundle);
      // The folder checked: the copy beside the application, else the staged bundle.
      const auto copies = beside();
      c.afterCheck(copies.empty() ? staged : copies.front());
      return ok;
    };
    EXPECT_THROW(swapInBundle(running(), staged, verify), Error) << c.what;
    expectRunningUntouched(before, c.what);
    fs::remove_all(folder);
  }
}

TEST_F(BundleSwapTest, ARunningBundleThatIsALinkIsNotReplaced) {
  const fs::path real = temp_.path() / "real" / kBundleName;
  fs::create_directories(real.parent_path());
  fs::rename(running(), real);
  fs::create_directory_symlink(real, running());
  const fs::path staged = stage(temp_.path() / "staging");
  EXPECT_THROW(swapInBundle(running(), staged, [&](int b) { return signedBundle(b); }), Error);
  EXPECT_EQ(fs::read_symlink(running()), real);
  EXPECT_EQ(readFile((real / kBundleExecutable).c_str()), "old\n");
  EXPECT_TRUE(fs::exists(staged / kBundleExecutable));
}

}  // namespace
}  // namespace tolvin
