#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_keymap.h"
#include "platform/remote_session.h"

namespace tolvin {

// The agent's session with a wlroots compositor (sway, labwc, Wayfire) through the
// compositor's own protocols, which need no consent: the screen of the agent's output (the one
// at the layout's origin, else the nearest: originOutput) copied with wlr-screencopy into
// shared memory and turned upright, a virtual pointer bound to the output the last screenshot
// showed, and a virtual keyboard with a keymap of its own (VirtualKeymap), so any text is typed
// and no other client's keymap changes. Points are that output's logical points. Outputs are
// followed as they come, go, move, scale and turn: a screenshot shows the agent's output as it
// is now, and input or a zoom meant for a picture of an output that changed since fails,
// saying so.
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
  void finish() override;

 private:
  class Impl;  // the connection, its thread, the devices and the capture

  explicit WlrootsSession(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

// The session factory of the Wayland backend on a wlroots compositor.
std::unique_ptr<RemoteSession> startWlrootsSession();

// What a session with the compositor WAYLAND_DISPLAY names would have: a look at its globals
// and outputs over a short connection of its own, bounded.
struct WlrootsReadiness {
  bool protocols = false;  // it offers every protocol WlrootsSession needs
  // The output the agent would see and point at ("HEADLESS-1, 1920x1080 at 0,0"); when there is
  // none, `noOutput` says why, as the agent's errors do.
  std::optional<std::string> output;
  std::string noOutput;
};
WlrootsReadiness wlrootsReadiness();
// wlrootsReadiness().protocols.
bool wlrootsProtocolsOffered();

// The keymap of a wlroots session's keyboard: its own, which brings a key for every keysym,
// so no text is refused beforehand.
class WlrootsKeymap final : public DesktopKeymap {
 public:
  std::optional<std::set<std::uint32_t>> typableKeysyms() override { return std::nullopt; }
};

}  // namespace tolvin
