#include "platform/linux/portal_remote_session.h"

namespace tolvin {

PortalRemoteSession::PortalRemoteSession(std::unique_ptr<PortalSession> session,
                                         std::unique_ptr<PipeWireCapture> capture)
    : session_(std::move(session)),
      capture_(std::move(capture)),
      logical_(*capture_, session_->stream().area, session_->stream().motion),
      pixelInput_(
          session_->stream().motion == MotionUnit::kStreamPixels
              ? std::make_unique<StreamPixelInput>(*session_, *capture_, session_->stream().area)
              : nullptr),
      input_(pixelInput_ ? static_cast<RemoteInput*>(pixelInput_.get()) : session_.get()) {}

std::unique_ptr<PortalRemoteSession> PortalRemoteSession::start(
    const PortalSessionOptions& options) {
  std::unique_ptr<PortalSession> session = PortalSession::start(options);
  auto capture =
      PipeWireCapture::fromRemote(session->openPipeWireRemote(), session->stream().nodeId);
  std::unique_ptr<PortalRemoteSession> made(
      new PortalRemoteSession(std::move(session), std::move(capture)));
  if (made->hasPointer()) readyNewSession(made->logical_, made->input(), kFirstFrame);
  return made;
}

}  // namespace tolvin
