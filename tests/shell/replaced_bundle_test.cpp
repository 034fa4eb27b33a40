/*
 * Checks when a running application gives way to a newer bundle that has taken its place on disk.
 * Each test writes an Info.plist into a temporary bundle, builds a check from hooks that read and
 * record in the fixture, and calls relaunchIfReplaced. True means the application is quitting,
 * whether or not a new copy was launched. The hooks look at the agent state and the other copies
 * at the time of the call, so a test can change either after the check is built.
 */
#include "shell/replaced_bundle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/temp_dir.h"
#include "update/bundle_fixture.h"
#include "update/bundle_layout.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;

// Takes raw XML for the version entry, so a test can leave it out or give it another type while
// the rest of the property list stays valid.
std::string plistWith(const std::string& versionValue) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>\n"
         "<key>CFBundleIdentifier</key><string>app.tolvin.Tolvin</string>\n" +
         versionValue + "</dict></plist>\n";
}
std::string plistVersion(const std::string& version) {
  return plistWith("<key>CFBundleShortVersionString</key><string>" + version + "</string>\n");
}

// A bundle on disk whose Info.plist the test writes, and a record of what the check did.
class ReplacedBundleTest : public ::testing::Test {
 protected:
  // The folder name has spaces so that the path must reach the relaunch hook whole; the tests
  // compare it with bundle_ exactly.
  ReplacedBundleTest() : bundle_(temp_.path() / "with spaces" / kBundleName) {
    fs::create_directories(bundle_ / "Contents/Linux");
  }
  void writePlist(const std::string& text) {
    testing::writeFileWithMode(bundle_ / kBundleInfoPlist, text);
  }
  ReplacedBundleHooks hooks(std::string running = "1.9") {
    return {.bundle = bundle_,
            .runningVersion = std::move(running),
            .agentState = [this] { return state_; },
            .otherCopiesRunning = [this] { return copies_; },
            .relaunch =
                [this](const fs::path& bundle) {
                  // Recorded before the throw, so a failed launch still counts as one attempt.
                  relaunched_.push_back(bundle);
                  if (relaunchFails_) throw Error("POSIX", 2, "No such file or directory");
                },
            .terminate = [this] { ++terminated_; }};
  }

  // Must stay declared before bundle_, whose initial value is built from this path.
  testing::TempDir temp_;
  fs::path bundle_;
  std::string state_ = "On";
  bool copies_ = false;
  bool relaunchFails_ = false;
  std::vector<fs::path> relaunched_;
  int terminated_ = 0;
};

TEST_F(ReplacedBundleTest, QuitsOnlyForAStrictlyNewerStringVersionOnDisk) {
  struct Case {
    const char* name;
    std::optional<std::string> plist;  // none: no Info.plist at all
    const char* running;
    bool quits;
  };
  // Versions compare part by part as numbers: 1.10 is newer than 1.9 because 10 exceeds 9, though
  // as text it sorts lower. The cut at 200 characters falls within the identifier entry, before
  // the version and the closing tags. In every row where no string version can be read, the
  // application keeps running.
  const Case cases[] = {
      {"newer by number", plistVersion("1.10"), "1.9", true},
      {"newer by a part", plistVersion("1.9.1"), "1.9", true},
      {"same", plistVersion("1.9"), "1.9", false},
      {"older", plistVersion("1.8"), "1.9", false},
      {"older by number, newer as text", plistVersion("1.9"), "1.10", false},
      {"missing file", std::nullopt, "1.9", false},
      {"not a property list", std::string("CFBundleShortVersionString = 2.0\n"), "1.9", false},
      {"cut short", plistVersion("2.0").substr(0, 200), "1.9", false},
      {"no version key", plistWith(""), "1.9", false},
      {"a number, not a string",
       plistWith("<key>CFBundleShortVersionString</key><real>2.0</real>\n"), "1.9", false},
      {"an integer, not a string",
       plistWith("<key>CFBundleShortVersionString</key><integer>2</integer>\n"), "1.9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file, so "missing file" really finds none; removing an absent
    // file is not an error.
    fs::remove(bundle_ / kBundleInfoPlist);
    if (c.plist) writePlist(*c.plist);
    relaunched_.clear();
    terminated_ = 0;
    // A new check for each case, since one that has already quit keeps answering true without
    // acting again.
    ReplacedBundleCheck check(hooks(c.running));
    EXPECT_EQ(check.relaunchIfReplaced(), c.quits);
    EXPECT_EQ(terminated_, c.quits ? 1 : 0);
    EXPECT_EQ(relaunched_, c.quits ? std::vector{bundle_} : std::vector<fs::path>{});
  }
}

TEST_F(ReplacedBundleTest, AWorkingAgentPostponesTheRelaunchUntilItIsDone) {
  writePlist(plistVersion("2.0"));
  ReplacedBundleCheck check(hooks());
  state_ = "Working";
  EXPECT_FALSE(check.relaunchIfReplaced());
  EXPECT_FALSE(check.relaunchIfReplaced());
  EXPECT_EQ(terminated_, 0);
  EXPECT_TRUE(relaunched_.empty());
  // The same check is asked again: a postponed relaunch is not dropped, and the next call after
  // the work ends carries it out.
  state_ = "On";
  EXPECT_TRUE(check.relaunchIfReplaced());
  EXPECT_EQ(relaunched_, std::vector{bundle_});
  EXPECT_EQ(terminated_, 1);
}

TEST_F(ReplacedBundleTest, WithAnotherInstanceRunningOnlyQuitsAndAFailedRelaunchStillQuits) {
  writePlist(plistVersion("2.0"));
  {
    copies_ = true;
    ReplacedBundleCheck check(hooks());
    EXPECT_TRUE(check.relaunchIfReplaced());
    EXPECT_TRUE(relaunched_.empty());
    EXPECT_EQ(terminated_, 1);
  }
  {
    // With no other copy running, a launch is tried and throws. The error must not escape the
    // call, and the application still quits.
    copies_ = false;
    relaunchFails_ = true;
    terminated_ = 0;
    ReplacedBundleCheck check(hooks());
    EXPECT_TRUE(check.relaunchIfReplaced());
    EXPECT_EQ(relaunched_.size(), 1u);
    EXPECT_EQ(terminated_, 1);
  }
}

TEST_F(ReplacedBundleTest, OnceQuittingALaterTriggerStartsNothingMore) {
  writePlist(plistVersion("2.0"));
  ReplacedBundleCheck check(hooks());
  EXPECT_TRUE(check.relaunchIfReplaced());
  // The answer stays true because the application is still quitting, while the counts below stay
  // at one.
  EXPECT_TRUE(check.relaunchIfReplaced());  // the window gained focus before the loop ended
  EXPECT_EQ(relaunched_.size(), 1u);
  EXPECT_EQ(terminated_, 1);
}

TEST_F(ReplacedBundleTest, OutsideABundleNothingHappens) {
  writePlist(plistVersion("2.0"));
  auto outside = hooks();
  // A newer version is on disk and no agent is working, so the absent bundle path is the only
  // reason left to do nothing.
  outside.bundle = std::nullopt;
  ReplacedBundleCheck check(std::move(outside));
  EXPECT_FALSE(check.relaunchIfReplaced());
  EXPECT_EQ(terminated_, 0);
}

}  // namespace
}  // namespace tolvin
