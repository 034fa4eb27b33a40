// The credential store over a keyring that may answer late, never, or change behind its back.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/keychain.h"
#include "fakes/fake_secret_store.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

class KeychainCacheTest : public ::testing::Test {
 protected:
  KeychainCacheTest() {
    keychain_.setOnChange([this] { ++changes_; });
  }
  // Waits (boundedly) for the background work to reach `changes` notifications.
  bool changedTimes(int changes) {
    for (int i = 0; i < 6000 && changes_ < changes; ++i) std::this_thread::sleep_for(5ms);
    return changes_ == changes;
  }

  testing::FakeSecretStore store_;
  Keychain keychain_{store_, "svc"};
  std::atomic<int> changes_ = 0;
};

// What the main thread reads never waits on the keyring: a keyring that does not answer is
// read in the background, once, and the main thread hears when it has answered.
TEST_F(KeychainCacheTest, CachedReadsNeverWaitForTheKeyring) {
  store_.changeElsewhere("svc", "token", "tok");
  store_.hold();
  EXPECT_EQ(keychain_.cached("token"), KnownSecret{});  // returns while the keyring hangs
  store_.waitForCalls(1);
  EXPECT_EQ(keychain_.cached("token"), KnownSecret{});
  EXPECT_EQ(store_.calls(), Calls{"lookup"});  // one read on its way, not one per look

  store_.release();
  ASSERT_TRUE(changedTimes(1));
  EXPECT_EQ(keychain_.cached("token"), (KnownSecret{true, "tok"}));
  EXPECT_EQ(keychain_.get("token"), "tok");
  EXPECT_EQ(store_.calls(), Calls{"lookup"});  // kept: nothing changed since
}

// A write is seen at once, reaches the keyring in the background, and a read that has to ask
// the keyring asks it after the writes before it.
TEST_F(KeychainCacheTest, WritesAreSeenAtOnceAndReadsComeAfterThem) {
  store_.hold();
  keychain_.setInBackground("token", "new");  // returns while the keyring hangs
  EXPECT_EQ(keychain_.cached("token"), (KnownSecret{true, "new"}));
  std::future<std::optional<std::string>> read =
      std::async(std::launch::async, [this] { return keychain_.get("token"); });
  EXPECT_EQ(read.wait_for(50ms), std::future_status::timeout);  // behind the write
  store_.release();
  EXPECT_EQ(read.get(), "new");
  EXPECT_EQ(store_.calls(), (Calls{"add", "lookup"}));

  keychain_.set("token", std::nullopt);  // waits for the keyring
  EXPECT_EQ(store_.calls(), (Calls{"add", "lookup", "remove"}));
  EXPECT_EQ(keychain_.cached("token"), (KnownSecret{true, std::nullopt}));
  EXPECT_EQ(keychain_.get("token"), std::nullopt);
  EXPECT_EQ(changes_, 0);  // what it wrote, it knew already
}

// A change the keyring announces sends the next read to it; the main thread keeps seeing the
// last value until the keyring has told the new one.
// Quitting waits for a token written in the background to reach the keyring, but never for
// longer than its bound when the keyring hangs.
TEST_F(KeychainCacheTest, SettlingWaitsForTheWritesAskedForWithinItsBound) {
  store_.hold();
  keychain_.setInBackground("token", "new");
  keychain_.settle(20ms);  // returns while the keyring hangs
  store_.release();
  keychain_.settle(60s);
  EXPECT_EQ(store_.calls(), Calls{"add"});
  EXPECT_EQ(store_.lookup("svc", "token").value, "new");
}

TEST_F(KeychainCacheTest, AnAnnouncedChangeIsReadAgain) {
  keychain_.set("token", "old");
  EXPECT_EQ(keychain_.get("token"), "old");
  store_.changeElsewhere("svc", "token", "theirs");
  store_.hold();
  EXPECT_EQ(keychain_.cached("token"), (KnownSecret{true, "old"}));
  store_.release();
  ASSERT_TRUE(changedTimes(1));
  EXPECT_EQ(keychain_.cached("token"), (KnownSecret{true, "theirs"}));

  store_.changeElsewhere("svc", "token", std::nullopt);
  EXPECT_EQ(keychain_.get("token"), std::nullopt);
  EXPECT_TRUE(changedTimes(2));
}

// A read the keyring did not answer is no answer: none for the reader, the last known value for
// the main thread, and the next read asks again.
TEST_F(KeychainCacheTest, AnUnansweredReadKnowsNothingNew) {
  keychain_.set("token", "tok");
  store_.changeElsewhere("svc", "other", std::nullopt);  // the keyring announced something
  store_.answer(false);
  EXPECT_EQ(keychain_.get("token"), std::nullopt);
  EXPECT_EQ(keychain_.cached("token"), (KnownSecret{true, "tok"}));
  store_.answer(true);
  EXPECT_EQ(keychain_.get("token"), "tok");
  EXPECT_EQ(changes_, 0);
}

// A new value takes the old one's place in one call, never after a delete: a reader between
// the two would find none, and a write that then failed would lose the old value. One that
// fails says why and leaves the old value, which is what reads find again.
TEST_F(KeychainCacheTest, ANewValueReplacesTheOldInOneStepAndAFailedOneKeepsIt) {
  EXPECT_EQ(keychain_.set("token", "old"), std::nullopt);
  EXPECT_EQ(keychain_.set("token", "new"), std::nullopt);
  EXPECT_EQ(store_.calls(), (Calls{"add", "add"}));
  EXPECT_EQ(keychain_.get("token"), "new");

  store_.failAdds("No space left on device");
  EXPECT_EQ(keychain_.set("token", "newer"), "No space left on device");
  EXPECT_NE(keychain_.cached("token"), (KnownSecret{true, "newer"}));
  EXPECT_EQ(keychain_.get("token"), "new");
  store_.failAdds(std::nullopt);

  keychain_.set("token", std::nullopt);  // none given: deleted
  EXPECT_EQ(keychain_.get("token"), std::nullopt);
}

}  // namespace
}  // namespace tolvin
