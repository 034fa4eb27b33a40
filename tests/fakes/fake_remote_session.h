#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/desktop_keymap.h"
#include "platform/remote_session.h"

namespace tolvin::testing {

// Records each call as a line: "move 10,20", "by 3,-4" (relative), "button 272 down", "axis 0 -1",
// "keysym 0xffe1 down", "key 30 down" (buttons, keysyms and keys' input event codes as numbers,
// keysyms in hex). Once its session
// ended, each call throws, as a desktop's does.
class FakeRemoteInput final : public RemoteInput {
 public:
  void pointerMotionAbsolute(Point at) override {
    live();
    char line[64];
    std::snprintf(line, sizeof line, "move %g,%g", at.x, at.y);
    calls.emplace_back(line);
  }
  void pointerMotionRelative(Point by) override {
    live();
    char line[64];
    std::snprintf(line, sizeof line, "by %g,%g", by.x, by.y);
    calls.emplace_back(line);
  }
  void pointerButton(int evdevButton, bool pressed) override {
    live();
    calls.push_back("button " + std::to_string(evdevButton) + (pressed ? " down" : " up"));
  }
  void pointerAxisDiscrete(int axis, int steps) override {
    live();
    calls.push_back("axis " + std::to_string(axis) + " " + std::to_string(steps));
  }
  void keyboardKeysym(std::uint32_t keysym, bool pressed) override {
    live();
    char line[48];
    std::snprintf(line, sizeof line, "keysym 0x%x %s", unsigned(keysym), pressed ? "down" : "up");
    calls.emplace_back(line);
  }
  void keyboardKeycode(int evdevKeycode, bool pressed) override {
    live();
    calls.push_back("key " + std::to_string(evdevKeycode) + (pressed ? " down" : " up"));
  }
  void keysymsComing(const std::vector<std::uint32_t>& keysyms) override {
    coming.push_back(keysyms);
  }
  std::vector<std::string> calls;
  std::vector<std::vector<std::uint32_t>> coming;  // what each text said it would type
  std::atomic<bool> ended = false;

 private:
  void live() const {
    if (ended) throw tolvinError(0, "The desktop ended the session.");
  }
};

// Gives the frame the test set, and records what each call asked for.
class FakeFrameSource final : public FrameSource {
 public:
  struct Ask {
    std::chrono::steady_clock::time_point after;
    std::chrono::milliseconds limit;
  };
  struct CursorAsk {
    std::chrono::steady_clock::time_point since;
    std::chrono::milliseconds limit;
  };
  std::optional<Rect> logicalFrame() override { return logical; }
  const Pixels* frameAfter(std::chrono::steady_clock::time_point after,
                           std::chrono::milliseconds limit) override {
    asks.push_back({after, limit});
    return pixels ? &*pixels : nullptr;
  }
  void release() override { ++releases; }
  std::optional<Point> cursor() override { return cursorAt; }
  // The cursor, unless it was told (cursorToldAt) before `since`.
  std::optional<Point> cursorAfter(std::chrono::steady_clock::time_point since,
                                   std::chrono::milliseconds limit) override {
    cursorAsks.push_back({since, limit});
    if (cursorToldAt && *cursorToldAt < since) return std::nullopt;
    return cursorAt;
  }

  std::optional<Rect> logical = Rect{0, 0, 1280, 800};
  std::optional<Pixels> pixels;
  std::optional<Point> cursorAt;
  std::optional<std::chrono::steady_clock::time_point> cursorToldAt;  // none: always current
  std::vector<Ask> asks;
  std::vector<CursorAsk> cursorAsks;
  int releases = 0;
};

// A session granting what the test chose; the test ends it as the desktop would.
class FakeRemoteSession final : public RemoteSession {
 public:
  bool ended() const override { return ended_; }
  bool hasKeyboard() const override { return keyboard; }
  bool hasPointer() const override { return pointer; }
  RemoteInput& input() override { return in; }
  FrameSource* frames() override { return stream ? &source : nullptr; }

  void end() {
    ended_ = true;
    in.ended = true;
  }

  bool keyboard = true, pointer = true, stream = true;
  FakeRemoteInput in;
  FakeFrameSource source;

 private:
  std::atomic<bool> ended_ = false;
};

// The desktop's keymap as the test sets it; none reads as a keymap that cannot be read.
class FakeDesktopKeymap final : public DesktopKeymap {
 public:
  std::optional<std::set<std::uint32_t>> typableKeysyms() override {
    ++reads;
    return keysyms;
  }
  std::optional<std::string> keymapText() override { return text; }
  bool awaitKeyboard() override {
    if (awaited) awaited();
    return keyboardCame;
  }
  bool keyboardCame = true;  // false: the seat still has none once the wait is over
  std::optional<std::set<std::uint32_t>> keysyms;
  std::function<void()> awaited;    // what the test sees of each wait for the keyboard
  std::optional<std::string> text;  // none: typableKeysyms decides
  int reads = 0;
};

}  // namespace tolvin::testing
