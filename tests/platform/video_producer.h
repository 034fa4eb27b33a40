#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/frame_conversion.h"

struct pw_thread_loop;
struct pw_stream;
struct pw_buffer;

namespace tolvin::testing {

// One buffer a producer sends.
struct ProducedFrame {
  // Rows of width x bytes-per-pixel bytes, top to bottom; empty: a buffer without a picture
  // (only metadata), as desktops send when only the pointer moved.
  std::vector<std::uint8_t> bytes;
  std::optional<FrameRegion> crop;
  std::optional<Point> cursor;
};

// Whose memory a producer's buffers are in.
enum class BufferMemory {
  kProducersMemfd,  // memfds the producer makes and hands over, as GNOME and KDE do
  kDaemonsPool,     // memory the PipeWire daemon gives out (the consumer finds it mapped)
};

// A PipeWire video source of the test's own, as a desktop's screen cast is: it offers one
// format and size, drives its own timing, and sends a buffer whenever told to. Connects to the
// daemon that PIPEWIRE_REMOTE names.
class VideoProducer {
 public:
  // `spaFormat`: an spa_video_format. `buffers`: how many the stream has.
  VideoProducer(std::uint32_t spaFormat, int width, int height,
                BufferMemory memory = BufferMemory::kProducersMemfd, int buffers = 4);
  ~VideoProducer();
  VideoProducer(const VideoProducer&) = delete;
  VideoProducer& operator=(const VideoProducer&) = delete;

  std::uint32_t nodeId() const { return nodeId_; }
  // Waits until a consumer is linked and the stream runs; false when it did not within `limit`.
  bool waitStreaming(std::chrono::milliseconds limit);
  // Sends one buffer, once the graph's last cycle is done and a buffer is free (false when not
  // within `limit`).
  bool push(const ProducedFrame& frame, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Ends the stream: its node goes away, as when the desktop stops sharing.
  void stop();

  class Events;

 private:
  void onState(int state);
  void onFormat();
  void onAddBuffer(pw_buffer* buffer);
  void onRemoveBuffer(pw_buffer* buffer);
  bool send(const ProducedFrame& frame);
  void startCycle();
  void onCycleDone();

  const std::uint32_t format_;
  const int width_, height_;
  const std::size_t stride_;
  const BufferMemory memory_;
  const int buffers_;
  pw_thread_loop* loop_ = nullptr;
  pw_stream* stream_ = nullptr;
  std::unique_ptr<Events> events_;
  std::uint32_t nodeId_ = 0;
  std::uint64_t sequence_ = 0;
  bool cycling_ = false;  // a cycle started and not done yet (under the loop's lock)

  std::mutex mutex_;
  std::condition_variable changed_;
  bool streaming_ = false;
  bool nodeKnown_ = false;
};

}  // namespace tolvin::testing
