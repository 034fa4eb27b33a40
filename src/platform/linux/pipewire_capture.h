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
// thread of its own. Each frame is copied out of its buffer as it arrives (the buffer goes back
// to the desktop at once), converted to B, G, R, X and kept with the time it arrived; only the
// newest is kept. Nothing runs while the desktop sends nothing.
//
// Threads: the PipeWire thread writes; any one other thread reads (frameAfter is called from one
// thread at a time; the others from any).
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
  // In the picture's pixels, its top left the origin.
  std::optional<Point> cursor() override;
  // The stream is over: the desktop ended it, its node went away or the daemon did. No frame
  // comes any more; a new session is needed.
  bool ended() const;

 private:
  // What the PipeWire thread hands over, under `mutex`.
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    Pixels newest;  // the newest frame not yet taken by frameAfter
    bool fresh = false;
    std::chrono::steady_clock::time_point newestAt;
    std::optional<Rect> picture;
    std::optional<Point> cursor;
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
  std::optional<std::chrono::steady_clock::time_point> handedAt_;
};

}  // namespace tolvin
