#pragma once

#include <memory>

#include "platform/linux/pipewire_capture.h"
#include "platform/linux/portal_session.h"
#include "platform/logical_stream.h"
#include "platform/remote_session.h"

namespace tolvin {

// The desktop portal's remote-control session with its screen cast read from PipeWire: input
// through the portal, frames from the stream, in the points the desktop takes motion in. Over
// once either is.
class PortalRemoteSession final : public RemoteSession {
 public:
  // How long a session just started may take to show its first frame.
  static constexpr std::chrono::milliseconds kFirstFrame{2000};

  // Asks the desktop (the person answers its dialog), opens the stream and readies the input
  // for the first command. Throws an Error saying why there is no session.
  static std::unique_ptr<PortalRemoteSession> start(const PortalSessionOptions& options);

  bool ended() const override { return session_->ended() || capture_->ended(); }
  bool hasKeyboard() const override { return session_->hasKeyboard(); }
  bool hasPointer() const override { return session_->hasPointer(); }
  RemoteInput& input() override { return *input_; }
  FrameSource* frames() override { return &logical_; }
  // Lets go of what the input holds; the session itself ends when it is destroyed.
  void finish() override { session_->finish(); }

 private:
  PortalRemoteSession(std::unique_ptr<PortalSession> session,
                      std::unique_ptr<PipeWireCapture> capture);

  // The stream goes before the session that shares it.
  std::unique_ptr<PortalSession> session_;
  std::unique_ptr<PipeWireCapture> capture_;
  LogicalStream logical_;
  // The session's own, or its points reached as the desktop takes them.
  std::unique_ptr<StreamPixelInput> pixelInput_;
  RemoteInput* input_;
};

}  // namespace tolvin
