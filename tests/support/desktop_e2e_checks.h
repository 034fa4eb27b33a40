#pragma once

// Checks the desktop end-to-end tests share: what a witness window saw of the agent's drag,
// and the banner's Stop clicked as a person would.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/remote_session.h"
#include "support/private_bus.h"
#include "support/witness_events.h"

namespace tolvin::testing {

// The witness saw one press at `from` and the release at `to`, within `tolerance` points.
inline void expectDragSeen(TestWindow& witness, Point from, Point to, double tolerance) {
  ASSERT_TRUE(seen(witness, {{"event", "release"}, {"button", 1}})) << printed(witness);
  EXPECT_EQ(seenCount(witness, {{"event", "press"}, {"button", 1}}), 1);
  for (const auto& line : witness.lines()) {
    const auto e = nlohmann::json::parse(line, nullptr, false);
    if (!e.is_object() || !e.contains("x")) continue;
    const Point want = e["event"] == "press" ? from : to;
    EXPECT_NEAR(e["x"].get<double>(), want.x, tolerance) << line;
    EXPECT_NEAR(e["y"].get<double>(), want.y, tolerance) << line;
  }
}

// Clicks the banner's Stop through the pointer of `person`, a session of the test's own that
// sees the screen: the agents are paused (`settings` says so) and the banner goes, showing the
// witness's red at its place again. The banner must be up, over a full-screen witness.
inline void expectStopPausesTheAgents(RemoteSession& person,
                                      const std::filesystem::path& settings) {
  using namespace std::chrono_literals;
  FrameSource& frames = *person.frames();
  const Pixels* screen = frames.frameAfter(std::chrono::steady_clock::now(), 2s);
  ASSERT_NE(screen, nullptr);
  // The button is the light pill at the banner's right end (its label is white text).
  int stopX = 0;
  for (int x = 1300; x > 960 && stopX == 0; --x) {
    const std::uint8_t* p = screen->bytes() + std::size_t(32) * screen->stride + x * 4;
    if (p[0] > 200 && p[1] > 200 && p[2] > 200) stopX = x - 25;
  }
  frames.release();
  ASSERT_GT(stopX, 0) << "no Stop button in the banner";
  person.input().pointerMotionAbsolute({double(stopX), 32});
  person.input().pointerButton(BTN_LEFT, true);
  person.input().pointerButton(BTN_LEFT, false);
  EXPECT_TRUE(PrivateBus::eventually([&] {
    std::ifstream in(settings);
    const auto saved = nlohmann::json::parse(in, nullptr, false);
    return saved.is_object() && saved.value("paused", false);
  })) << "Stop did not pause the agents";
  EXPECT_TRUE(PrivateBus::eventually([&] {
    const Pixels* now = frames.frameAfter(std::chrono::steady_clock::now(), 1s);
    const std::uint8_t* p = now->bytes() + std::size_t(30) * now->stride + 900 * 4;
    const bool red = p[2] > 200 && p[1] < 60 && p[0] < 60;
    frames.release();
    return red;
  })) << "the banner stayed";
}

}  // namespace tolvin::testing
