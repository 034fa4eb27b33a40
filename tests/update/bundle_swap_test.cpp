#include "update/bundle_swap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bundle_fixture.h"
#include "core/error.h"
#include "core/fd.h"
#include "sign_bundle.h"
#include "signing_key.h"
#include "update/bundle_layout.h"
#include "update/folder_walk.h"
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

// The system's renames, written down in order, with the exchange failing as it does on file
// systems that have none (NFS, SMB, eCryptfs, FUSE) and chosen renames failing.
class RecordedCalls {
 public:
  explicit RecordedCalls(int exchangeError, std::set<int> failingRenames = {})
      : exchangeError_(exchangeError), failingRenames_(std::move(failingRenames)) {}

  SwapCalls calls() {
    return {[this](int, const char* from, int, const char* to) {
              log.push_back(std::string("exchange ") + from + " " + to);
              errno = exchangeError_;
              return -1;
            },
            [this](int fromDir, const char* from, int toDir, const char* to) {
              log.push_back(std::string("rename ") + from + " " + to);
              if (failingRenames_.count(++renames_) != 0) {
                errno = EIO;
                return -1;
              }
              return systemSwapCalls().rename(fromDir, from, toDir, to);
            }};
  }
  std::vector<std::string> log;

 private:
  int exchangeError_;
  std::set<int> failingRenames_;
  int renames_ = 0;
};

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
  // Swaps `staged` in, named from its open folder as the updater does.
  void swap(const fs::path& staged, const std::function<bool(int)>& verify,
            const SwapCalls& calls = systemSwapCalls()) {
    const Fd folder(::open(staged.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    swapInBundle(running(), folder.get(), staged.filename(), verify, calls);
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
  EXPECT_THROW(swap(staged, verify), Error);
  expectRunningUntouched(before, "a changed copy");
  EXPECT_EQ(snapshot(staged), stagedBefore) << "the staged update stays for another try";

  // Unchanged, the same copy is checked and swapped in, and nothing is left of it or the staged
  // bundle.
  swap(staged, [&](int folder) { return signedBundle(folder); });
  EXPECT_EQ(readFile((running() / kBundleExecutable).c_str()), "new\n");
  EXPECT_TRUE(beside().empty());
  EXPECT_FALSE(fs::exists(staged));
}

// Where two names cannot trade places, the old bundle goes aside under a name of Tolvin's, the
// checked update takes its place, and the old one is removed; the check comes right before.
TEST_F(BundleSwapTest, WithoutAnExchangeTheOldBundleGoesAsideAndTheUpdateTakesItsPlace) {
  const std::string aside = ".Tolvin.app.previous-" + std::to_string(::getpid());
  const std::string copy = ".Tolvin.app.update-" + std::to_string(::getpid());
  for (const int err : {EINVAL, ENOTSUP}) {
    for (const bool otherFileSystem : {false, true}) {
      const std::string what = std::string(otherFileSystem ? "another file system, " : "") +
                               (err == EINVAL ? "EINVAL" : "ENOTSUP");
      fs::path folder = temp_.path() / "staging";
      if (otherFileSystem && (folder = this->otherFileSystem()).empty()) continue;
      writeFileWithMode(running() / kBundleExecutable, "old\n", 0755);
      const fs::path staged = stage(folder);
      RecordedCalls recorded(err);
      swap(
          staged,
          [&](int bundle) {
            recorded.log.push_back("verify");
            return signedBundle(bundle);
          },
          recorded.calls());
      const std::string incoming = otherFileSystem ? copy : std::string(kBundleName);
      EXPECT_EQ(recorded.log,
                (std::vector<std::string>{"verify", "exchange " + incoming + " Tolvin.app",
                                          "rename Tolvin.app " + aside,
                                          "rename " + incoming + " Tolvin.app"}))
          << what;
      EXPECT_EQ(readFile((running() / kBundleExecutable).c_str()), "new\n") << what;
      EXPECT_TRUE(signedBundle(openRealFolder(AT_FDCWD, running()).get())) << what;
      EXPECT_TRUE(beside().empty()) << what << ": the old bundle or the copy left beside";
      EXPECT_FALSE(fs::exists(staged)) << what;
      fs::remove_all(folder);
    }
  }
}

TEST_F(BundleSwapTest, WithoutAnExchangeAnUpdateThatCannotTakeThePlacePutsTheOldBundleBack) {
  const std::string aside = ".Tolvin.app.previous-" + std::to_string(::getpid());
  const fs::path staged = stage(temp_.path() / "staging");
  const auto stagedBefore = snapshot(staged);
  const auto before = snapshot(running());
  RecordedCalls recorded(EINVAL, {2});
  EXPECT_THROW(swap(
                   staged, [&](int b) { return signedBundle(b); }, recorded.calls()),
               Error);
  EXPECT_EQ(recorded.log, (std::vector<std::string>{
                              "exchange Tolvin.app Tolvin.app", "rename Tolvin.app " + aside,
                              "rename Tolvin.app Tolvin.app", "rename " + aside + " Tolvin.app"}));
  expectRunningUntouched(before, "the update not renamed in");
  EXPECT_EQ(snapshot(staged), stagedBefore) << "the staged update stays for another try";

  // Should even the way back fail, the error says where the old bundle is.
  RecordedCalls stuck(EINVAL, {2, 3});
  try {
    swap(
        staged, [&](int b) { return signedBundle(b); }, stuck.calls());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(e.message().find((running().parent_path() / aside).string()), std::string::npos)
        << e.message();
  }
  EXPECT_EQ(snapshot(running().parent_path() / aside), before);
}

TEST_F(BundleSwapTest, WithoutAnExchangeAnUpdateThatFailsItsCheckMovesNothing) {
  const fs::path staged = stage(temp_.path() / "staging");
  writeFileWithMode(staged / "Contents/Linux/planted", "x");
  const auto before = snapshot(running());
  RecordedCalls recorded(EINVAL);
  EXPECT_THROW(swap(
                   staged, [&](int b) { return signedBundle(b); }, recorded.calls()),
               Error);
  EXPECT_TRUE(recorded.log.empty()) << recorded.log.front();
  expectRunningUntouched(before, "an update that fails its check");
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
  // With the exchange, and with the two renames where there is none.
  for (const bool exchange : {true, false}) {
    for (const Case& c : cases) {
      const std::string what = c.what + std::string(exchange ? "" : ", without an exchange");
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
      RecordedCalls recorded(EINVAL);
      EXPECT_THROW(swap(staged, verify, exchange ? systemSwapCalls() : recorded.calls()), Error)
          << what;
      expectRunningUntouched(before, what);
      fs::remove_all(folder);
    }
  }
}

TEST_F(BundleSwapTest, ARunningBundleThatIsALinkIsNotReplaced) {
  const fs::path real = temp_.path() / "real" / kBundleName;
  fs::create_directories(real.parent_path());
  fs::rename(running(), real);
  fs::create_directory_symlink(real, running());
  const fs::path staged = stage(temp_.path() / "staging");
  EXPECT_THROW(swap(staged, [&](int b) { return signedBundle(b); }), Error);
  EXPECT_EQ(fs::read_symlink(running()), real);
  EXPECT_EQ(readFile((real / kBundleExecutable).c_str()), "old\n");
  EXPECT_TRUE(fs::exists(staged / kBundleExecutable));
}

}  // namespace
}  // namespace tolvin
