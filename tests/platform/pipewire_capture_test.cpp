#include "platform/linux/pipewire_capture.h"

#include <gtest/gtest.h>
#include <spa/param/video/raw.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/video_producer.h"
#include "support/pipewire_daemon.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::ProducedFrame;
using testing::VideoProducer;

struct Colour {
  std::uint8_t r, g, b;
  bool operator==(const Colour&) const = default;
};

// A colour of its own for every pixel.
Colour colourAt(int x, int y, int seed) {
  return {std::uint8_t(10 * x + seed), std::uint8_t(40 * y + 2 * seed), std::uint8_t(x * y + 100)};
}

// A picture in the byte order `layout` names ("BGRx": blue, green, red, then an unused byte;
// "A" is alpha).
std::vector<std::uint8_t> picture(const std::string& layout, int width, int height, int seed) {
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Colour c = colourAt(x, y, seed);
      for (char channel : layout) {
        bytes.push_back(channel == 'R' ? c.r : channel == 'G' ? c.g : channel == 'B' ? c.b : 0x5a);
      }
    }
  }
  return bytes;
}

Colour pixelAt(const Pixels& p, int x, int y) {
  const std::uint8_t* px = p.bytes() + static_cast<std::size_t>(y) * p.stride + x * 4;
  return {px[2], px[1], px[0]};
}

// Whether `p` shows the picture of `seed` from (left, top) of the produced frame.
::testing::AssertionResult shows(const Pixels* p, int width, int height, int seed, int left = 0,
                                 int top = 0) {
  if (p == nullptr) return ::testing::AssertionFailure() << "no frame";
  if (p->width != width || p->height != height) {
    return ::testing::AssertionFailure() << "a frame of " << p->width << "x" << p->height;
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Colour got = pixelAt(*p, x, y), want = colourAt(left + x, top + y, seed);
      if (!(got == want)) {
        return ::testing::AssertionFailure()
               << "at " << x << "," << y << ": " << int(got.r) << "," << int(got.g) << ","
               << int(got.b) << " instead of " << int(want.r) << "," << int(want.g) << ","
               << int(want.b);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether the capture's pointer comes to `at` (within seconds).
bool cursorBecomes(PipeWireCapture& capture, Point at) {
  // The PipeWire thread's work, not a timed behaviour.
  for (int i = 0; i < 1000 && capture.cursor() != at; ++i) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  return capture.cursor() == at;
}

// A private PipeWire daemon for the whole suite; every test links a producer of its own to a
// capture.
class PipeWireCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempDir();
    daemon_ = new testing::PipeWireDaemon(folder_->path());
  }
  static void TearDownTestSuite() {
    delete daemon_;
    delete folder_;
  }
  void SetUp() override {
    ASSERT_TRUE(daemon_->running());
    env_.set("PIPEWIRE_REMOTE", daemon_->socket());
  }

  struct Linked {
    std::unique_ptr<VideoProducer> producer;
    std::unique_ptr<PipeWireCapture> capture;
  };
  static Linked link(std::uint32_t format, int width, int height,
                     testing::BufferMemory memory = testing::BufferMemory::kProducersMemfd,
                     int buffers = 4) {
    Linked linked;
    linked.producer = std::make_unique<VideoProducer>(format, width, height, memory, buffers);
    linked.capture = PipeWireCapture::fromDaemon(linked.producer->nodeId());
    EXPECT_TRUE(linked.producer->waitStreaming(seconds(20)));
    return linked;
  }

  // Sends the stream's first frame and waits until the capture has it: a buffer sent in the
  // first cycles after the stream starts may be dropped, as a desktop's first frame may be.
  static const Pixels* deliverFirst(Linked& linked, const ProducedFrame& frame) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      const auto before = steady_clock::now();
      if (!linked.producer->push(frame)) return nullptr;
      if (const Pixels* p = linked.capture->frameAfter(before, milliseconds(50))) return p;
    }
    return nullptr;
  }

  static inline testing::TempDir* folder_ = nullptr;
  static inline testing::PipeWireDaemon* daemon_ = nullptr;
  testing::ScopedEnv env_;
};

TEST_F(PipeWireCaptureTest, EachPixelLayoutArrivesAsBgrx) {
  struct Case {
    const char* layout;
    std::uint32_t format;
  };
  const Case cases[] = {
      {"BGRx", SPA_VIDEO_FORMAT_BGRx}, {"BGRA", SPA_VIDEO_FORMAT_BGRA},
      {"RGBx", SPA_VIDEO_FORMAT_RGBx}, {"RGBA", SPA_VIDEO_FORMAT_RGBA},
      {"xRGB", SPA_VIDEO_FORMAT_xRGB}, {"xBGR", SPA_VIDEO_FORMAT_xBGR},
      {"ARGB", SPA_VIDEO_FORMAT_ARGB}, {"ABGR", SPA_VIDEO_FORMAT_ABGR},
      {"RGB", SPA_VIDEO_FORMAT_RGB},   {"BGR", SPA_VIDEO_FORMAT_BGR},
  };
  // An odd width: the producer pads its rows, so the rows must be read by their stride.
  constexpr int kWidth = 7, kHeight = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    Linked linked = link(c.format, kWidth, kHeight);
    EXPECT_TRUE(shows(deliverFirst(linked, {.bytes = picture(c.layout, kWidth, kHeight, 1)}),
                      kWidth, kHeight, 1));
    const auto frame = linked.capture->logicalFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, kWidth);
    EXPECT_EQ(frame->height, kHeight);
  }
}

TEST_F(PipeWireCaptureTest, TheNewestFrameIsKeptAndALaterOneWaitedFor) {
  constexpr int kWidth = 16, kHeight = 4;
  Linked linked = link(SPA_VIDEO_FORMAT_BGRx, kWidth, kHeight);
  PipeWireCapture& capture = *linked.capture;
  EXPECT_EQ(capture.frameAfter(steady_clock::now(), milliseconds(10)), nullptr);

  EXPECT_TRUE(shows(deliverFirst(linked, {.bytes = picture("BGRx", kWidth, kHeight, 1)}), kWidth,
                    kHeight, 1));

  // Asked for a frame after now, it waits for the next one rather than handing the one it has.
  auto before = steady_clock::now();
  std::thread later([&] { linked.producer->push({.bytes = picture("BGRx", kWidth, kHeight, 2)}); });
  const Pixels* waited = capture.frameAfter(before, seconds(60));
  later.join();
  EXPECT_TRUE(shows(waited, kWidth, kHeight, 2));

  // None comes in time: the newest there is.
  EXPECT_TRUE(shows(capture.frameAfter(steady_clock::now(), milliseconds(20)), kWidth, kHeight, 2));

  // Several arrive between two calls: the newest is handed out, never an older one after it.
  before = steady_clock::now();
  for (int seed : {3, 4, 5}) {
    ASSERT_TRUE(linked.producer->push({.bytes = picture("BGRx", kWidth, kHeight, seed)}));
  }
  int newest = 0;
  for (const auto end = steady_clock::now() + seconds(60);
       newest != 5 && steady_clock::now() < end;) {
    const Pixels* p = capture.frameAfter(before, seconds(60));
    const int seed = shows(p, kWidth, kHeight, 5) ? 5 : shows(p, kWidth, kHeight, 4) ? 4 : 3;
    ASSERT_TRUE(shows(p, kWidth, kHeight, seed));
    ASSERT_GE(seed, newest) << "an older frame came back";
    newest = seed;
  }
  EXPECT_EQ(newest, 5) << "the newest frame never came";
}

// A frame being read is held back from the desktop, or copied out when the stream cannot spare a
// buffer: either way it stays as it was while newer frames come, the desktop never runs out of
// buffers to send them in, and the newest is handed out next.
TEST_F(PipeWireCaptureTest, FramesKeepComingWhileOneIsReadAndItStaysAsItWas) {
  struct Case {
    const char* name;
    testing::BufferMemory memory;
    int buffers;
  };
  const Case cases[] = {
      {"the desktop's memfds, held back", testing::BufferMemory::kProducersMemfd, 4},
      {"only two buffers, copied", testing::BufferMemory::kProducersMemfd, 2},
      {"memory PipeWire maps, copied", testing::BufferMemory::kDaemonsPool, 4},
  };
  constexpr int kWidth = 6, kHeight = 4;
  const auto newestBecomes = [&](PipeWireCapture& capture, int seed) {
    for (int i = 0; i < 100; ++i) {
      if (shows(capture.frameAfter(steady_clock::now(), milliseconds(20)), kWidth, kHeight, seed)) {
        return true;
      }
    }
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Linked linked = link(SPA_VIDEO_FORMAT_BGRx, kWidth, kHeight, c.memory, c.buffers);
    PipeWireCapture& capture = *linked.capture;
    const Pixels* read = deliverFirst(linked, {.bytes = picture("BGRx", kWidth, kHeight, 1)});
    ASSERT_TRUE(shows(read, kWidth, kHeight, 1));

    for (int seed = 2; seed <= 20; ++seed) {
      ASSERT_TRUE(
          linked.producer->push({.bytes = picture("BGRx", kWidth, kHeight, seed)}, seconds(5)))
          << "no buffer came free for frame " << seed;
    }
    EXPECT_TRUE(shows(read, kWidth, kHeight, 1));
    EXPECT_TRUE(newestBecomes(capture, 20));

    // Given back, and again after that: the stream goes on.
    capture.release();
    for (int seed = 21; seed <= 40; ++seed) {
      ASSERT_TRUE(
          linked.producer->push({.bytes = picture("BGRx", kWidth, kHeight, seed)}, seconds(5)))
          << "no buffer came free for frame " << seed;
    }
    EXPECT_TRUE(newestBecomes(capture, 40));

    // The stream ends while a frame is read: it stays readable, and is still the newest.
    read = capture.frameAfter(steady_clock::now(), milliseconds(0));
    linked.producer->stop();
    EXPECT_TRUE(shows(read, kWidth, kHeight, 40));
    EXPECT_TRUE(shows(capture.frameAfter(steady_clock::now() + hours(1), seconds(60)), kWidth,
                      kHeight, 40));
  }
}

TEST_F(PipeWireCaptureTest, TheCropIsHonouredAndTheCursorFollowsTheMetadata) {
  constexpr int kWidth = 8, kHeight = 6;
  Linked linked = link(SPA_VIDEO_FORMAT_RGBx, kWidth, kHeight);
  PipeWireCapture& capture = *linked.capture;
  EXPECT_FALSE(capture.cursor());

  EXPECT_TRUE(shows(deliverFirst(linked, {.bytes = picture("RGBx", kWidth, kHeight, 1),
                                          .crop = FrameRegion{2, 1, 5, 3},
                                          .cursor = Point{4, 3}}),
                    5, 3, 1, 2, 1));
  const auto frame = capture.logicalFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 5);
  EXPECT_EQ(frame->height, 3);
  // Within the picture, whose top left is the crop's.
  EXPECT_EQ(capture.cursor(), (Point{2, 2}));
  EXPECT_FALSE(capture.cursorElsewhere());
  // Told since a moment before, and not since a moment to come (waiting for it at most 10 ms).
  EXPECT_EQ(capture.cursorAfter(steady_clock::time_point::min(), milliseconds(0)), (Point{2, 2}));
  EXPECT_EQ(capture.cursorAfter(steady_clock::now() + hours(1), milliseconds(10)), std::nullopt);

  // The pointer moved alone (a buffer without a picture): the picture stays. (Its buffer wakes
  // no caller, and a later buffer sent before the consumer's next cycle would take its place.)
  ASSERT_TRUE(linked.producer->push({.crop = FrameRegion{2, 1, 5, 3}, .cursor = Point{6, 1}}));
  EXPECT_TRUE(cursorBecomes(capture, Point{4, 0}));
  EXPECT_TRUE(shows(capture.frameAfter(steady_clock::now(), milliseconds(10)), 5, 3, 1, 2, 1));
  // One that names no crop: the pointer is still within the picture's.
  ASSERT_TRUE(linked.producer->push({.cursor = Point{5, 2}}));
  EXPECT_TRUE(cursorBecomes(capture, Point{3, 1}));
  ASSERT_TRUE(linked.producer->push({.crop = FrameRegion{2, 1, 5, 3}, .cursor = Point{6, 1}}));
  EXPECT_TRUE(cursorBecomes(capture, Point{4, 0}));

  // A frame without cursor data leaves the pointer where it was.
  const auto before = steady_clock::now();
  ASSERT_TRUE(linked.producer->push(
      {.bytes = picture("RGBx", kWidth, kHeight, 2), .crop = FrameRegion{2, 1, 5, 3}}));
  EXPECT_TRUE(shows(capture.frameAfter(before, seconds(60)), 5, 3, 2, 2, 1));
  EXPECT_EQ(capture.cursor(), (Point{4, 0}));
  // Which says the pointer is not on this stream (mutter's word for one on another monitor).
  EXPECT_TRUE(capture.cursorElsewhere());
  // Back on it.
  ASSERT_TRUE(linked.producer->push({.crop = FrameRegion{2, 1, 5, 3}, .cursor = Point{5, 2}}));
  EXPECT_TRUE(cursorBecomes(capture, Point{3, 1}));
  EXPECT_FALSE(capture.cursorElsewhere());
}

TEST_F(PipeWireCaptureTest, TheStreamGoingAwayEndsTheCaptureWithoutKeepingACallerWaiting) {
  constexpr int kWidth = 4, kHeight = 2;
  {
    SCOPED_TRACE("the producer stops");
    Linked linked = link(SPA_VIDEO_FORMAT_BGRA, kWidth, kHeight);
    ASSERT_TRUE(shows(deliverFirst(linked, {.bytes = picture("BGRA", kWidth, kHeight, 1)}), kWidth,
                      kHeight, 1));
    EXPECT_FALSE(linked.capture->ended());
    linked.producer->stop();
    // Waits for no frame that will never come: the last one, at once.
    EXPECT_TRUE(shows(linked.capture->frameAfter(steady_clock::now() + hours(1), seconds(60)),
                      kWidth, kHeight, 1));
    EXPECT_TRUE(linked.capture->ended());
  }
  {
    SCOPED_TRACE("no such node");
    const auto capture = PipeWireCapture::fromDaemon(0xfffffff0);
    EXPECT_EQ(capture->frameAfter(steady_clock::now(), seconds(60)), nullptr);
    EXPECT_TRUE(capture->ended());
  }
  {
    SCOPED_TRACE("the daemon goes away");
    testing::TempDir folder;
    auto daemon = std::make_unique<testing::PipeWireDaemon>(folder.path());
    env_.set("PIPEWIRE_REMOTE", daemon->socket());
    Linked linked = link(SPA_VIDEO_FORMAT_BGRx, kWidth, kHeight);
    EXPECT_FALSE(linked.capture->ended());
    daemon.reset();
    EXPECT_EQ(linked.capture->frameAfter(steady_clock::now(), seconds(60)), nullptr);
    EXPECT_TRUE(linked.capture->ended());
  }
}

}  // namespace
}  // namespace tolvin
