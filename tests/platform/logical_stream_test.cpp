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

// The point space is the unit the desktop takes motion in: the area's points, or the stream's
// own pixels (mutter, whose logical layout mode gives the area in points and frames in pixels).
TEST(LogicalStreamTest, SizeAndCursorAreInTheUnitTheDesktopTakesMotionIn) {
  constexpr MotionUnit kPoints = MotionUnit::kAreaPoints, kPixels = MotionUnit::kStreamPixels;
  struct Case {
    const char* name;
    MotionUnit unit;
    std::optional<Rect> pixels;  // the stream's own size
    Rect area;                   // what the portal said it shows
    std::optional<Point> cursor;
    std::optional<Rect> frame;
    std::optional<Point> cursorInPoints;
  };
  const Case cases[] = {
      {"same size",
       kPoints,
       Rect{0, 0, 1920, 1080},
       {0, 0, 1920, 1080},
       Point{10, 20},
       Rect{0, 0, 1920, 1080},
       Point{10, 20}},
      {"scaled twice",
       kPoints,
       Rect{0, 0, 2560, 1600},
       {0, 0, 1280, 800},
       Point{1000, 500},
       Rect{0, 0, 1280, 800},
       Point{500, 250}},
      {"a second monitor's area keeps the origin at its top left",
       kPoints,
       Rect{0, 0, 1920, 1080},
       {1920, 0, 1920, 1080},
       Point{5, 6},
       Rect{0, 0, 1920, 1080},
       Point{5, 6}},
      {"no frame yet: the cursor as it came",
       kPoints,
       std::nullopt,
       {0, 0, 1280, 800},
       Point{7, 8},
       Rect{0, 0, 1280, 800},
       Point{7, 8}},
      {"no area: the stream's own size",
       kPoints,
       Rect{0, 0, 800, 600},
       {},
       std::nullopt,
       Rect{0, 0, 800, 600},
       std::nullopt},
      {"stream pixels at 1.5: the frames' size and the cursor as they are",
       kPixels,
       Rect{0, 0, 1920, 1080},
       {1280, 200, 1280, 720},
       Point{1500, 900},
       Rect{0, 0, 1920, 1080},
       Point{1500, 900}},
      {"stream pixels before the first frame: nothing known yet",
       kPixels,
       std::nullopt,
       {0, 0, 1536, 864},
       std::nullopt,
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFrameSource pixels;
    pixels.logical = c.pixels;
    pixels.cursorAt = c.cursor;
    LogicalStream stream(pixels, c.area, c.unit);
    const auto frame = stream.logicalFrame();
    ASSERT_EQ(frame.has_value(), c.frame.has_value());
    if (frame) {
      EXPECT_EQ((std::array{frame->x, frame->y, frame->width, frame->height}),
                (std::array{c.frame->x, c.frame->y, c.frame->width, c.frame->height}));
    }
    EXPECT_EQ(stream.cursor(), c.cursorInPoints);
  }
}

// Mutter's logical layout mode at 1.5: a stream of 1920 x 1080 pixels for an area of 1280 x 720
// points, and a portal that takes only points below 1280 x 720. A relative move ends on a whole
// point, as mutter drops the rest (at 175 % a drag ended 1.3 pixels short).
TEST(LogicalStreamTest, PointsBeyondTheAreaAreReachedByRelativeMotionInLayoutPoints) {
  FakeFrameSource pixels;
  pixels.logical = Rect{0, 0, 1920, 1080};
  FakeRemoteInput desktop;
  StreamPixelInput input(desktop, pixels, Rect{1280, 200, 1280, 720});
  struct Case {
    Point at;
    Lines sent;
  };
  const Case cases[] = {
      {{600, 300}, {"move 600,300"}},
      {{1279.5, 719.5}, {"move 1279.5,719.5"}},
      // Mutter ends a relative move on a whole point: whole points from just past one, to the
      // point nearest the target (1300 pixels: 866.67 points, so 867).
      {{1300, 500}, {"move 1278.02,500", "by 15,0"}},
      {{40, 1001}, {"move 40,718.515", "by 0,188"}},
      {{1900, 1001}, {"move 1278.02,718.515", "by 415,188"}},
  };
  for (const Case& c : cases) {
    desktop.calls.clear();
    input.pointerMotionAbsolute(c.at);
    EXPECT_EQ(desktop.calls, c.sent) << c.at.x << "," << c.at.y;
  }
  // The rest goes to the desktop as it is.
  desktop.calls.clear();
  input.pointerButton(272, true);
  input.pointerAxisDiscrete(0, 2);
  input.keyboardKeysym(0x61, false);
  EXPECT_EQ(desktop.calls, (Lines{"button 272 down", "axis 0 2", "keysym 0x61 up"}));

  // A portal that did not say the area's size checks nothing.
  desktop.calls.clear();
  StreamPixelInput unchecked(desktop, pixels, Rect{});
  unchecked.pointerMotionAbsolute({1900, 1000});
  EXPECT_EQ(desktop.calls, (Lines{"move 1900,1000"}));

  // Before the stream told its size, a point beyond the area moves nothing.
  desktop.calls.clear();
  pixels.logical.reset();
  try {
    input.pointerMotionAbsolute({1500, 100});
    FAIL() << "moved";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), 8);
  }
  EXPECT_TRUE(desktop.calls.empty());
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

// Where a desktop's stream says the pointer is when a session starts.
enum class Shown {
  kOnTheScreen,
  kHiddenUntilMade,  // no pointer yet, as on a headless desktop: shown once made
  kOnAnotherMonitor,
  kNoMetadata,
};

// A desktop that makes its pointer at the first motion and drops the `lost` moves after it, as
// mutter may; its stream's cursor then shows the last move that arrived (when it sends cursor
// metadata at all).
class LatePointer final : public FrameSource, public RemoteInput {
 public:
  LatePointer(Shown shown, std::optional<Point> cursor, int lost)
      : shown_(shown), cursor_(cursor), lost_(lost) {}
  std::optional<Rect> logicalFrame() override { return Rect{0, 0, 1920, 1080}; }
  const Pixels* frameAfter(std::chrono::steady_clock::time_point,
                           std::chrono::milliseconds) override {
    return nullptr;
  }
  std::optional<Point> cursor() override { return metadata() ? cursor_ : std::nullopt; }
  bool cursorElsewhere() override {
    return shown_ == Shown::kOnAnotherMonitor || (shown_ == Shown::kHiddenUntilMade && !made_);
  }
  std::optional<Point> cursorAfter(std::chrono::steady_clock::time_point,
                                   std::chrono::milliseconds limit) override {
    waits.push_back(limit);
    return metadata() && told_ && !cursorElsewhere() ? cursor_ : std::nullopt;
  }
  void pointerMotionRelative(Point by) override {
    char line[64];
    std::snprintf(line, sizeof line, "by %g,%g%s", by.x, by.y, made_ ? "" : " (makes it)");
    calls.emplace_back(line);
    told_ = made_;
    made_ = true;
    if (shown_ == Shown::kHiddenUntilMade) told_ = true;
  }
  void pointerMotionAbsolute(Point at) override {
    const bool lost = !made_ || lost_-- > 0;
    char line[64];
    std::snprintf(line, sizeof line, "move %g,%g%s", at.x, at.y, lost ? " (lost)" : "");
    calls.emplace_back(line);
    made_ = true;
    if (!lost) {
      cursor_ = at;
      told_ = true;
    }
  }
  void pointerButton(int, bool) override {}
  void pointerAxisDiscrete(int, int) override {}
  void keyboardKeysym(std::uint32_t, bool) override {}

  Lines calls;
  std::vector<std::chrono::milliseconds> waits;

 private:
  bool metadata() const { return shown_ != Shown::kNoMetadata; }

  Shown shown_;
  std::optional<Point> cursor_;
  int lost_;
  bool made_ = false, told_ = false;
};

TEST(LogicalStreamTest, ANewSessionsPointerIsMadeAndLeftWhereItIs) {
  struct Case {
    const char* name;
    Shown shown;
    std::optional<Point> cursor;
    int lost;
    Lines sent;
  };
  const Case cases[] = {
      {"made at once",
       Shown::kOnTheScreen,
       Point{300, 400},
       0,
       {"move 300,400 (lost)", "move 302,400", "move 300,400"}},
      {"the step aside sent again until the cursor shows it",
       Shown::kOnTheScreen,
       Point{300, 400},
       2,
       {"move 300,400 (lost)", "move 302,400 (lost)", "move 302,400 (lost)", "move 302,400",
        "move 300,400"}},
      {"at the right edge the step is to the left",
       Shown::kOnTheScreen,
       Point{1919, 5},
       0,
       {"move 1919,5 (lost)", "move 1917,5", "move 1919,5"}},
      {"no cursor metadata: the centre, and the step aside a bounded number of times",
       Shown::kNoMetadata,
       std::nullopt,
       0,
       {"move 960,540 (lost)", "move 962,540", "move 962,540", "move 962,540", "move 962,540",
        "move 962,540", "move 960,540"}},
      {"hidden until made: made by a move of nothing, then readied where it shows",
       Shown::kHiddenUntilMade,
       Point{700, 800},
       0,
       {"by 0,0 (makes it)", "move 700,800", "move 702,800", "move 700,800"}},
      {"on another monitor: made by moves of nothing, and left there",
       Shown::kOnAnotherMonitor,
       Point{5, 5},
       0,
       {"by 0,0 (makes it)", "by 0,0", "by 0,0", "by 0,0", "by 0,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LatePointer desktop(c.shown, c.cursor, c.lost);
    readyNewSession(desktop, desktop, 1500ms);
    EXPECT_EQ(desktop.calls, c.sent);
    for (const auto wait : desktop.waits) EXPECT_EQ(wait, kReadyWait);
  }
}

TEST(LogicalStreamTest, ANewSessionWaitsForAnyFirstFrameAndGivesItBack) {
  FakeFrameSource frames;
  frames.cursorAt = Point{300, 400};
  frames.cursorToldAt = std::chrono::steady_clock::time_point::max();
  FakeRemoteInput input;
  readyNewSession(frames, input, 1500ms);
  // It waited, bounded, for any frame at all.
  ASSERT_EQ(frames.asks.size(), 1u);
  EXPECT_EQ(frames.asks[0].after, std::chrono::steady_clock::time_point::min());
  EXPECT_EQ(frames.asks[0].limit, 1500ms);
  // The frame it waited for goes back: no screenshot reads it.
  EXPECT_EQ(frames.releases, 1);
  EXPECT_EQ(input.calls.front(), "move 300,400");

  // Nothing known of the screen: nothing moved.
  FakeFrameSource unknown;
  unknown.logical.reset();
  FakeRemoteInput none;
  readyNewSession(unknown, none, 10ms);
  EXPECT_TRUE(none.calls.empty());

  // Frames this process cannot read: the screen's size still gives the centre.
  UnreadableFrames unreadable;
  FakeRemoteInput input2;
  readyNewSession(unreadable, input2, 10ms);
  EXPECT_EQ(input2.calls.front(), "move 50,25");
  EXPECT_EQ(input2.calls.back(), "move 50,25");
}

}  // namespace
}  // namespace tolvin
