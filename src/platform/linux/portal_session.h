#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "core/fd.h"
#include "platform/display.h"
#include "platform/logical_stream.h"
#include "platform/remote_session.h"

namespace tolvin {

class Keychain;

// Errors of the desktop portal's remote-control session, domain kPortalDomain.
inline constexpr const char* kPortalDomain = "Portal";
enum class PortalFailure : int {
  kRefused = 1,   // the person (or the desktop) said no
  kMissing = 2,   // no portal, or one without remote desktop
  kTimedOut = 3,  // nobody answered the desktop's question in time
  kFailed = 4,    // the portal failed
  kEnded = 5,     // the session is over
};

// The screen stream the session shows: its PipeWire node, the part of the desktop it covers,
// in logical points, and the unit the desktop behind the portal takes pointer motion in.
struct PortalStream {
  std::uint32_t nodeId = 0;
  Rect area;  // where it lies on the desktop, in logical points; empty when the portal did not say
  MotionUnit motion = MotionUnit::kAreaPoints;
};

struct PortalSessionOptions {
  // How long the person may take over the desktop's question.
  std::chrono::milliseconds consentLimit = std::chrono::minutes(3);
  // Where a portal that can remember the person's answer keeps its restore token; none: the
  // person is asked each time.
  const Keychain* tokens = nullptr;
};

// One org.freedesktop.portal.RemoteDesktop session with a ScreenCast source of one monitor,
// keyboard and pointer. Its D-Bus traffic runs on a connection and a main context of its own
// (on a thread of its own), so it may be used from any thread but the signals it waits for
// never depend on the caller's main loop. Input calls throw an Error once the session ended.
class PortalSession final : public RemoteInput {
 public:
  // The keyring account of the restore token.
  static constexpr const char* kRestoreTokenAccount = "remote-desktop-restore-token";

  // Asks the desktop for the session (the person answers its dialog) and starts it. Throws an
  // Error of kPortalDomain.
  static std::unique_ptr<PortalSession> start(const PortalSessionOptions& options = {});

  ~PortalSession() override;  // closes the session
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  // The desktop or the person stopped the session, the portal went away, or it was finished.
  bool ended() const;
  bool hasKeyboard() const;
  bool hasPointer() const;
  const PortalStream& stream() const;
  // A connection to the PipeWire daemon that can see the stream's node.
  Fd openPipeWireRemote();

  void pointerMotionAbsolute(Point at) override;
  void pointerMotionRelative(Point by) override;
  void pointerButton(int evdevButton, bool pressed) override;
  void pointerAxisDiscrete(int axis, int steps) override;
  void keyboardKeysym(std::uint32_t keysym, bool pressed) override;
  void keyboardKeycode(int evdevKeycode, bool pressed) override;
  // Lets go of every button, key and keysym pressed through it and not released yet: the
  // desktop keeps them pressed while the session lasts.
  void releaseHeld() override;
  // Lets go of what it holds; every later press throws. From any thread.
  void finish();

 private:
  class Connection;
  explicit PortalSession(std::unique_ptr<Connection> connection);

  // What is pressed through the session, by kind: the desktop tells keycodes, keysyms and
  // buttons apart.
  enum class Held { kButton, kKeycode, kKeysym };
  // Runs `send`, a press (`down`) or release of `code`, and records what is held, under one
  // lock with letting go: a press recorded reaches the desktop before its release, and none
  // comes after finish.
  void pressing(Held kind, std::int64_t code, bool down, const std::function<void()>& send);
  void letGo();  // with the lock held

  std::unique_ptr<Connection> connection_;
  std::mutex heldMutex_;
  std::set<std::pair<Held, std::int64_t>> held_;
  std::atomic<bool> finished_ = false;
};

}  // namespace tolvin
