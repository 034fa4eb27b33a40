#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "platform/display.h"
#include "platform/key_text_plan.h"
#include "platform/remote_session.h"

namespace tolvin {

class DesktopKeymap;
class RemoteSessions;

// The agent's display over a desktop's remote-control session: input as the session's
// pointer, button, wheel and keysym calls (text as keys of the desktop's keymap where it can be
// read), the screen as its stream shows it. Points are the
// stream's logical points, so HiDPI frames (more pixels than points) scale as X11's do.
// Poll thread only, as every Display.
class RemoteDisplay final : public Display {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A screenshot right after an action waits this long at most for a frame the desktop made
  // after the action's input. The agent has already let every input action settle for a
  // quarter of a second, so an effect has normally been drawn by then; an action that changes
  // nothing on the screen brings no new frame at all, and costs the whole wait.
  static constexpr std::chrono::milliseconds kFrameAfterInput{300};
  // A stream just started may take a while to show its first frame.
  static constexpr std::chrono::milliseconds kFirstFrame{3000};

  RemoteDisplay(RemoteSessions& sessions, DesktopKeymap& keymap, Clock clock);

  // An action begins: its input may go to a session started since the last action's.
  void beginAction() { actionBegun_ = true; }

  // Throws code 8 before moving anything when the screen's points changed since the last
  // screenshot.
  void postMouse(const MouseEvent& event) override;
  // Throws code 8 before pressing anything where the desktop's keymap has no key that presses
  // it as named whichever of its layouts is in use and whatever the locks (see planKey).
  void postKey(const KeyEvent& event) override;
  // Throws code 8 naming the first character the desktop's keyboard cannot type, or not the
  // same whichever of Caps Lock and Num Lock the person left on and whichever of its layouts is
  // in use; then nothing has been typed.
  // A text whose letters the locks would change is typed with Caps Lock held, and the lock
  // given back as it was at endText.
  void beginText(std::string_view utf8) override;
  void postText(std::string_view utf8) override;
  void endText() override;
  void postScroll(int verticalLines, int horizontalLines) override;
  // The stream's cursor when told since the pointer was last sent, else where it was sent.
  Point pointer() override;
  // The stream's logical frame; none before a session.
  std::optional<Rect> frame() override;
  std::optional<Rect> visibleFrame() override;
  const Pixels* grab() override;
  void releaseGrab() override;
  // Through the session of the last grab.
  void screenshotTaken() override;
  void checkScreenshotShown() override;
  // Through the session the last input went to; one that ended holds nothing.
  void releaseHeld() override;

 private:
  RemoteInput& input();
  // Before a session's first key: its keyboard made, and the desktop's windows given it.
  void wakeKeyboard(RemoteInput& in);
  // The named modifiers, each by the key that carries it where the keymap can be read.
  void pressModifiers(RemoteInput& in, std::uint64_t flags, bool down);
  // A key event's key (see planKey), none where the keymap cannot be read: its keysym goes
  // then. Throws code 8 where the keymap has no key that presses it as named.
  std::optional<LayoutKey> keyFor(RemoteInput& in, std::uint32_t keysym, bool shortcut);
  // Presses the planned key, or its keysym where there is none.
  void pressKey(RemoteInput& in, std::uint32_t keysym, std::optional<LayoutKey> key);
  void releaseKey(RemoteInput& in, std::uint32_t keysym);
  void sendKeysym(RemoteInput& in, std::uint32_t keysym, bool down);
  void sendKeys(RemoteInput& in, const std::vector<KeyPress>& presses);
  void sent() { lastInput_ = clock_(); }
  // Throws code 8 when `session` is not the last screenshot's and shows the screen at another
  // size; `untouched` ends the message (what was not done).
  void checkSameScreen(const std::shared_ptr<RemoteSession>& session, const char* untouched) const;

  RemoteSessions& sessions_;
  DesktopKeymap& keymap_;
  Clock clock_;
  std::shared_ptr<RemoteSession> inputSession_;   // the session this action's input goes to
  std::weak_ptr<RemoteSession> keyboardSession_;  // the last one whose keyboard was woken
  // The session of the last grab, whose frame the caller may still read.
  std::shared_ptr<RemoteSession> grabSession_;
  // The last full screenshot: its session and the logical frame it showed.
  struct Shown {
    std::weak_ptr<RemoteSession> session;
    std::optional<Rect> frame;
  };
  std::optional<Shown> shown_;
  std::chrono::steady_clock::time_point lastInput_{};
  Point lastPointer_;
  std::chrono::steady_clock::time_point lastMotion_{};  // when lastPointer_ was sent
  bool textChecked_ = false;
  // The text begun, as planned for the desktop's keymap, and how much of it was typed.
  std::optional<KeyText> textPlan_;
  std::size_t planned_ = 0;
  bool keysHeld_ = false;  // the plan's keys before the text pressed
  // The keys of key events pressed by keycode, by their keysym: what lets each go.
  std::map<std::uint32_t, std::vector<KeyPress>> heldKeys_;
  bool actionBegun_ = false;
};

}  // namespace tolvin
