#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "platform/display.h"

namespace tolvin::testing {

// Records every posted event in order; the pointer and screen are set by the test.
class FakeDisplay final : public Display {
 public:
  struct Text {
    std::string utf8;
    bool operator==(const Text&) const = default;
  };
  struct Scroll {
    int vertical, horizontal;
    bool operator==(const Scroll&) const = default;
  };
  using Event = std::variant<MouseEvent, KeyEvent, Text, Scroll>;

  void postMouse(const MouseEvent& e) override { record(e); }
  void postKey(const KeyEvent& e) override { record(e); }
  void releaseHeld() override { ++heldReleases; }
  void beginText(std::string_view utf8) override { textBegun.emplace_back(utf8); }
  void postText(std::string_view utf8) override { record(Text{std::string(utf8)}); }
  void postScroll(int v, int h) override { record(Scroll{v, h}); }
  void endText() override { ++textEnds; }
  Point pointer() override { return pointerAt; }
  std::optional<Rect> frame() override { return screen; }
  std::optional<Rect> visibleFrame() override { return screen; }
  const Pixels* grab() override { return pixels ? &*pixels : nullptr; }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  Point pointerAt{10, 20};
  std::optional<Rect> screen = Rect{0, 0, 1440, 900};
  std::optional<Pixels> pixels;
  std::vector<std::string> textBegun;
  int textEnds = 0;
  int heldReleases = 0;
  // When set, posting the event of this index (counted from 0 since the last clear) throws,
  // as a display that went away part-way does.
  std::optional<std::size_t> failingEvent;

 private:
  void record(Event e) {
    std::lock_guard lock(mutex_);
    if (failingEvent == events_.size()) throw Error("Display", 1, "The display went away.");
    events_.push_back(std::move(e));
  }
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace tolvin::testing
