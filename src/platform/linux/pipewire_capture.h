#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/fd.h"
#include "platform/remote_session.h"

namespace tolvin {

// The frames of one PipeWire video stream (a desktop's screen cast), received on a PipeWire
// thread of its own. The newest frame stays in the desktop's buffer, which is held back from the
// desktop until a newer frame comes, and is read where it lies only when asked for: nothing is
// copied or even touched while no one asks, so a changing screen costs almost nothing and the
// frame's memory is not this process's. A stream with too few buffers to hold one back, or whose
// frames lie in memory PipeWire maps itself, has each frame copied out as it comes instead.
//
// Threads: the PipeWire thread writes; any one other thread reads (frameAfter and release are
// called from one thread at a time; the others from any).
class PipeWireCapture final : public FrameSource {
 public:
  // Reads node `nodeId` through a remote the desktop opened for this session (the screen cast
  // portal's OpenPipeWireRemote), which it takes over. Throws an Error ("PipeWire") when the
  // remote cannot be used.
  static std::unique_ptr<PipeWireCapture> fromRemote(Fd remote, std::uint32_t nodeId);
  // Reads node `nodeId` of the PipeWire daemon this process's environment names
  // (PIPEWIRE_REMOTE, else the "pipewire-0" socket in XDG_RUNTIME_DIR).
  static std::unique_ptr<PipeWireCapture> fromDaemon(std::uint32_t nodeId);

  ~PipeWireCapture() override;
  PipeWireCapture(const PipeWireCapture&) = delete;
  PipeWireCapture& operator=(const PipeWireCapture&) = delete;

  // The size of the picture the stream shows (its video crop, else its negotiated size).
  std::optional<Rect> logicalFrame() override;
  // As FrameSource says; returns at once when the stream has ended. Throws an Error
  // ("PipeWire") when the stream's buffers cannot be read here and no frame came.
  const Pixels* frameAfter(std::chrono::steady_clock::time_point after,
                           std::chrono::milliseconds limit) override;
  // The frame handed out last goes back: its buffer to the desktop (unless it is still the
  // newest), its pages out of this process.
  void release() override;
  // In the picture's pixels, its top left the origin.
  std::optional<Point> cursor() override;
  std::optional<Point> cursorAfter(std::chrono::steady_clock::time_point since,
                                   std::chrono::milliseconds limit) override;
  bool cursorElsewhere() override;
  // The stream is over: the desktop ended it, its node went away or the daemon did. No frame
  // comes any more; a new session is needed.
  bool ended() const;

 private:
  // What the PipeWire thread tells, under `mutex`.
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    // When the newest frame the stream keeps came; none while it keeps none.
    std::optional<std::chrono::steady_clock::time_point> newestAt;
    std::optional<Rect> picture;
    std::optional<Point> cursor;
    std::chrono::steady_clock::time_point cursorAt;  // when the cursor was last told
    bool cursorElsewhere = false;                    // the newest metadata showed no pointer
    bool ended = false;
    std::string unreadable;  // why the buffers cannot be read, when they cannot
  };
  class Stream;  // the PipeWire side

  PipeWireCapture();
  void connect(std::optional<Fd> remote, std::uint32_t nodeId);

  Shared shared_;
  std::unique_ptr<Stream> stream_;
  // The frame frameAfter handed out last (the reader's own).
  Pixels handed_;
};

}  // namespace tolvin
