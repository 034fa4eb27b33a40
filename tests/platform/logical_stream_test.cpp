// A session's frames in logical points, and how a session just started is readied for its
// first command.
#include "platform/logical_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "fakes/fake_remote_session.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::FakeFrameSource;
using testing::FakeRemoteInput;
using Lines = std::vector<std::string>;

TEST(LogicalStreamTest, SizeAndCursorAreInTheAreasPoints) {
  struct Case {
    const char* name;
    std::optional<Rect> pixels;  // the stream's own size
    Rect area;                   // what the portal said it shows
    std::optional<Point> cursor;
    std::optional<Rect> frame;
    std::optional<Point> cursorInPoints;
  };
  const Case cases[] = {
      {"same size",
       Rect{0, 0, 1920, 1080},
       {0, 0, 1920, 1080},
       Point{10, 20},
       Rect{0, 0, 1920, 1080},
       Point{10, 20}},
      {"scaled twice",
       Rect{0, 0, 2560, 1600},
       {0, 0, 1280, 800},
       Point{1000, 500},
       Rect{0, 0, 1280, 800},
       Point{500, 250}},
      {"a second monitor's area keeps the origin at its top left",
       Rect{0, 0, 1920, 1080},
       {1920, 0, 1920, 1080},
       Point{5, 6},
       Rect{0, 0, 1920, 1080},
       Point{5, 6}},
      {"no frame yet: the cursor as it came",
       std::nullopt,
       {0, 0, 1280, 800},
       Point{7, 8},
       Rect{0, 0, 1280, 800},
       Point{7, 8}},
      {"no area: the stream's own size",
       Rect{0, 0, 800, 600},
       {},
       std::nullopt,
       Rect{0, 0, 800, 600},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFrameSource pixels;
    pixels.logical = c.pixels;
    pixels.cursorAt = c.cursor;
    LogicalStream stream(pixels, c.area);
    const auto frame = stream.logicalFrame();
    ASSERT_EQ(frame.has_value(), c.frame.has_value());
    if (frame) {
      EXPECT_EQ((std::array{frame->x, frame->y, frame->width, frame->height}),
                (std::array{c.frame->x, c.frame->y, c.frame->width, c.frame->height}));
    }
    EXPECT_EQ(stream.cursor(), c.cursorInPoints);
  }
}

// Throws what a stream of buffers this process cannot map throws.
class UnreadableFrames final : public FrameSource {
 public:
  std::optional<Rect> logicalFrame() override { return Rect{0, 0, 100, 50}; }
  const Pixels* frameAfter(std::chrono::steady_clock::time_point,
                           std::chrono::milliseconds) override {
    throw Error("PipeWire", 0, "unreadable");
  }
  std::optional<Point> cursor() override { return std::nullopt; }
};

TEST(LogicalStreamTest, ANewSessionsPointerIsMovedWhereItIsElseToTheCentre) {
  struct Case {
    const char* name;
    std::optional<Rect> frame;
    std::optional<Point> cursor;
    Lines sent;
  };
  const Case cases[] = {
      {"the stream shows the cursor",
       Rect{0, 0, 1920, 1080},
       Point{300, 400},
       {"move 300,400", "move 301,400", "move 300,400"}},
      {"no cursor metadata",
       Rect{0, 0, 1920, 1080},
       std::nullopt,
       {"move 960,540", "move 961,540", "move 960,540"}},
      {"nothing known of the screen", std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFrameSource frames;
    frames.logical = c.frame;
    frames.cursorAt = c.cursor;
    FakeRemoteInput input;
    readyNewSession(frames, input, 1500ms);
    EXPECT_EQ(input.calls, c.sent);
    // It waited, bounded, for any frame at all.
    ASSERT_EQ(frames.asks.size(), 1u);
    EXPECT_EQ(frames.asks[0].after, std::chrono::steady_clock::time_point::min());
    EXPECT_EQ(frames.asks[0].limit, 1500ms);
    // The frame it waited for goes back: no screenshot reads it.
    EXPECT_EQ(frames.releases, 1);
  }

  UnreadableFrames unreadable;
  FakeRemoteInput input;
  readyNewSession(unreadable, input, 10ms);
  EXPECT_EQ(input.calls, (Lines{"move 50,25", "move 51,25", "move 50,25"}));
}

}  // namespace
}  // namespace tolvin
