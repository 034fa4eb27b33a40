#pragma once

#include <memory>

#include "platform/desktop_keymap.h"
#include "platform/remote_session.h"

namespace tolvin {

// The agent's session with a wlroots compositor (sway, labwc, Wayfire) through the
// compositor's own protocols, which need no consent: the screen of the output at the layout's
// origin copied with wlr-screencopy into shared memory, a virtual pointer mapped to that
// output, and a virtual keyboard with a keymap of its own (VirtualKeymap), so any text is
// typed and no other client's keymap changes. Points are the output's logical points.
//
// A connection of its own to WAYLAND_DISPLAY, read by a thread of its own (a client that does
// not read is disconnected). Once the compositor is gone the session has ended, and every
// input or capture throws an Error ("Wayland"). Safe from any thread; frameAfter from one at a
// time.
class WlrootsSession final : public RemoteSession {
 public:
  // How long the compositor may take to answer at the start.
  static constexpr std::chrono::milliseconds kStartLimit{5000};

  // Throws an Error ("Wayland") when there is no compositor or it lacks a protocol.
  static std::unique_ptr<WlrootsSession> start();
  ~WlrootsSession() override;
  WlrootsSession(const WlrootsSession&) = delete;
  WlrootsSession& operator=(const WlrootsSession&) = delete;

  bool ended() const override;
  bool hasKeyboard() const override;
  bool hasPointer() const override;
  RemoteInput& input() override;
  FrameSource* frames() override;

 private:
  class Impl;  // the connection, its thread, the devices and the capture

  explicit WlrootsSession(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

// The session factory of the Wayland backend on a wlroots compositor.
std::unique_ptr<RemoteSession> startWlrootsSession();

// Whether the compositor WAYLAND_DISPLAY names offers every protocol WlrootsSession needs: a
// look at its globals over a short connection of its own, bounded.
bool wlrootsProtocolsOffered();

// The keymap of a wlroots session's keyboard: its own, which brings a key for every keysym,
// so no text is refused beforehand.
class WlrootsKeymap final : public DesktopKeymap {
 public:
  std::optional<std::set<std::uint32_t>> typableKeysyms() override { return std::nullopt; }
};

}  // namespace tolvin
