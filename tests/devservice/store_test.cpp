#include "store.h"

#include <gtest/gtest.h>

#include <thread>

namespace devservice {
namespace {

using namespace std::chrono_literals;
using Kind = PollOutcome::Kind;

TEST(DevStoreTest, PairPollResultAndRevoke) {
  Store store;
  const auto first = store.pair("alice", "laptop", "Linux");
  const auto again = store.pair("alice", "laptop", "Linux");
  EXPECT_EQ(first.deviceId, again.deviceId);  // one device, a new token
  EXPECT_EQ(store.poll(first.token, 0ms).kind, Kind::kUnknownToken);
  EXPECT_EQ(store.poll(again.token, 0ms).kind, Kind::kNothing);
  EXPECT_NE(store.pair("bob", "laptop", "Linux").deviceId, first.deviceId);

  const auto id = store.enqueue(again.deviceId, "screenshot", Json::object());
  ASSERT_TRUE(id);
  const PollOutcome got = store.poll(again.token, 0ms);
  ASSERT_EQ(got.kind, Kind::kCommand);
  EXPECT_EQ(got.command["id"], *id);
  EXPECT_EQ(got.command["action"], "screenshot");

  // A result only counts from the device the command went to.
  const auto bob = store.pair("bob", "desk", "Linux");
  EXPECT_FALSE(store.postResult(bob.token, {{"id", *id}, {"ok", true}, {"result", {}}}));
  EXPECT_TRUE(store.postResult(again.token, {{"id", *id}, {"ok", true}, {"result", {{"x", 1}}}}));
  const auto record = store.waitResult(*id, 0ms);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["ok"], true);
  EXPECT_EQ((*record)["result"]["x"], 1);

  EXPECT_TRUE(store.setEnabled(again.deviceId, false));
  EXPECT_EQ(store.poll(again.token, 0ms).kind, Kind::kDisabled);
  EXPECT_TRUE(store.revoke(again.deviceId));
  EXPECT_EQ(store.poll(again.token, 0ms).kind, Kind::kUnknownToken);
  EXPECT_EQ(store.snapshot(std::string("alice"))["devices"].size(), 1u);
}

TEST(DevStoreTest, LongPollWakesForANewCommand) {
  Store store;
  const auto d = store.pair("alice", "laptop", "Linux");
  std::thread sender([&] {
    std::this_thread::sleep_for(50ms);
    store.enqueue(d.deviceId, "wait", Json::object());
  });
  EXPECT_EQ(store.poll(d.token, 10s).kind, Kind::kCommand);
  sender.join();
}

// A command a poll could not hand over comes first to the next poll, and once its result is in
// it is never handed out again.
TEST(DevStoreTest, ACommandGivenBackComesFirstUnlessItHasAResult) {
  Store store;
  const auto d = store.pair("alice", "laptop", "Linux");
  const auto first = store.enqueue(d.deviceId, "screenshot", Json::object());
  const auto second = store.enqueue(d.deviceId, "wait", Json::object());
  ASSERT_EQ(store.poll(d.token, 0ms).command["id"], *first);
  EXPECT_TRUE(store.giveBack(*first));
  EXPECT_TRUE(store.giveBack(*first));  // once in the queue however often
  EXPECT_EQ(store.poll(d.token, 0ms).command["id"], *first);
  EXPECT_EQ(store.poll(d.token, 0ms).command["id"], *second);
  EXPECT_EQ(store.poll(d.token, 0ms).kind, Kind::kNothing);

  ASSERT_TRUE(store.postResult(d.token, {{"id", *second}, {"ok", true}, {"result", {}}}));
  EXPECT_FALSE(store.giveBack(*second));
  EXPECT_FALSE(store.giveBack("cmd-none"));
  EXPECT_EQ(store.poll(d.token, 0ms).kind, Kind::kNothing);
}

// A poll held for the device wakes for a command given back.
TEST(DevStoreTest, AHeldPollWakesForACommandGivenBack) {
  Store store;
  const auto d = store.pair("alice", "laptop", "Linux");
  const auto id = store.enqueue(d.deviceId, "screenshot", Json::object());
  ASSERT_EQ(store.poll(d.token, 0ms).kind, Kind::kCommand);
  std::thread giver([&] {
    std::this_thread::sleep_for(50ms);
    store.giveBack(*id);
  });
  EXPECT_EQ(store.poll(d.token, 10s).command["id"], *id);
  giver.join();
}

// The console tells a device that stopped polling (paused, not set up, offline) from one that
// polls, by the time of its last contact against the poll hold and a margin.
TEST(DevStoreTest, ADeviceWhoseLastPollIsOldShowsAsStoppedPolling) {
  std::int64_t now = 1'000'000;
  Store store(25s, [&] { return now; });
  const auto d = store.pair("alice", "laptop", "Linux");
  const auto state = [&] { return store.snapshot(std::nullopt)["devices"][0]["state"]; };
  EXPECT_EQ(state(), "never polled");
  store.poll(d.token, 0ms);
  const struct {
    std::int64_t since;  // milliseconds since the last poll
    const char* state;
  } cases[] = {{0, "polling"},
               {40'000, "polling"},
               {40'001, "stopped polling"},
               {3'600'000, "stopped polling"}};
  const std::int64_t polled = now;
  for (const auto& c : cases) {
    now = polled + c.since;
    EXPECT_EQ(state(), c.state) << c.since;
  }
  store.poll(d.token, 0ms);  // back online
  EXPECT_EQ(state(), "polling");
  now += 3'600'000;
  store.setEnabled(d.deviceId, false);
  EXPECT_EQ(state(), "turned off");
  store.revoke(d.deviceId);
  EXPECT_EQ(state(), "revoked");
}

// A poll the service holds is contact until it ends: a device that is held all the time polls.
TEST(DevStoreTest, AHeldPollCountsAsContactUntilItsEnd) {
  std::atomic<std::int64_t> now = 1'000'000;
  Store store(25s, [&] { return now.load(); });
  const auto d = store.pair("alice", "laptop", "Linux");
  std::thread held([&] { store.poll(d.token, 200ms); });
  while (store.snapshot(std::nullopt)["devices"][0]["lastPollMs"] == 0) std::this_thread::yield();
  now += 30'000;  // while the poll is held
  held.join();
  now += 39'000;
  // Against the start only, this would be 69 s old.
  EXPECT_EQ(store.snapshot(std::nullopt)["devices"][0]["state"], "polling");
}

}  // namespace
}  // namespace devservice
