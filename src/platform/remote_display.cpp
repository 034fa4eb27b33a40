#include "platform/remote_display.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/error.h"
#include "platform/desktop_keymap.h"
#include "platform/display_errors.h"
#include "platform/key_text_plan.h"
#include "platform/remote_sessions.h"
#include "platform/typed_keysyms.h"

namespace tolvin {
namespace {

bool isPress(MouseEventType type) {
  return type == MouseEventType::kLeftDown || type == MouseEventType::kRightDown ||
         type == MouseEventType::kOtherDown;
}

bool isRelease(MouseEventType type) {
  return type == MouseEventType::kLeftUp || type == MouseEventType::kRightUp ||
         type == MouseEventType::kOtherUp;
}

// XKB's keycodes are evdev's plus this.
constexpr int kEvdevOffset = 8;

// Wheel steps for lines: three lines a step, at least one; lines count up or left, steps down
// or right.
int wheelSteps(int lines) {
  const int steps = std::max(1, std::abs(lines) / 3);
  return lines > 0 ? -steps : steps;
}

// The character is the text's own: the history keeps the message without it.
Error untyped(const UntypedCharacter& refused) {
  const QuotedInput c{describeCharacter(refused.character)};
  constexpr const char* kCannot = "This desktop's keyboard layout cannot type ";
  switch (refused.why) {
    case UntypedCharacter::Why::kNoKey:
      break;
    case UntypedCharacter::Why::kLayout:
      return tolvinError(8, kCannot, c,
                         " the same in each of its layouts, and the desktop does not tell which "
                         "is in use, so nothing was typed.");
    case UntypedCharacter::Why::kCapsLock:
      return tolvinError(8, kCannot, c,
                         " whatever Caps Lock: its key types another character while the lock is "
                         "on, left on or held, and the desktop does not tell whether it is on, so "
                         "nothing was typed.");
    case UntypedCharacter::Why::kLockState:
      return tolvinError(8, kCannot, c,
                         " the same with Caps Lock or Num Lock on and off, and the desktop does "
                         "not tell which are on, so nothing was typed.");
  }
  return tolvinError(8, kCannot, c, ", so nothing was typed.");
}

Error unpressed(const UnpressedKey& refused, std::uint32_t keysym) {
  const std::string key = describeKeysym(keysym);
  switch (refused.why) {
    case UnpressedKey::Why::kNoKey:
      break;
    case UnpressedKey::Why::kKeyDiffers:
      return tolvinError(8, "This desktop's keyboard layouts have " + key +
                                " on different keys, and the desktop does not tell which layout "
                                "is in use, so nothing was pressed.");
    case UnpressedKey::Why::kLayout:
      return tolvinError(8, "This desktop's keyboard layouts do not all type " + key +
                                " on the same key, and the desktop does not tell which layout is "
                                "in use, so nothing was pressed.");
    case UnpressedKey::Why::kLockState:
      return tolvinError(8, "This desktop's keyboard layout does not type " + key +
                                " the same with Caps Lock or Num Lock on and off, and the desktop "
                                "does not tell which are on, so nothing was pressed.");
  }
  return tolvinError(
      8, "This desktop's keyboard layout has no key for " + key + ", so nothing was pressed.");
}

std::optional<Rect> streamFrame(const std::shared_ptr<RemoteSession>& session) {
  FrameSource* frames = session ? session->frames() : nullptr;
  return frames ? frames->logicalFrame() : std::nullopt;
}

}  // namespace

RemoteDisplay::RemoteDisplay(RemoteSessions& sessions, DesktopKeymap& keymap, Clock clock)
    : sessions_(sessions), keymap_(keymap), clock_(std::move(clock)) {}

RemoteInput& RemoteDisplay::input() {
  // An action's input all goes to one session: one that ends meanwhile fails the rest of the
  // action (its input says so), rather than the desktop asking again mid-way and the rest
  // going to the next session. The next action starts a new one.
  if (!inputSession_ || actionBegun_) {
    inputSession_ = sessions_.session();
    actionBegun_ = false;
    inputSession_->input().actionBegins();
  }
  return inputSession_->input();
}

void RemoteDisplay::pressModifiers(RemoteInput& in, std::uint64_t flags, bool down) {
  const std::pair<std::uint64_t, std::uint32_t> modifiers[] = {{kShiftFlag, XKB_KEY_Shift_L},
                                                               {kControlFlag, XKB_KEY_Control_L},
                                                               {kOptionFlag, XKB_KEY_Alt_L},
                                                               {kCommandFlag, XKB_KEY_Super_L}};
  if (!down) {
    for (const auto& [flag, keysym] : modifiers) {
      if ((flags & flag) != 0) releaseKey(in, keysym);
    }
    return;
  }
  // Each planned before any is pressed.
  std::vector<std::pair<std::uint32_t, std::optional<LayoutKey>>> keys;
  for (const auto& [flag, keysym] : modifiers) {
    if ((flags & flag) != 0) keys.emplace_back(keysym, keyFor(in, keysym, false));
  }
  for (auto& [keysym, key] : keys) pressKey(in, keysym, std::move(key));
}

std::optional<LayoutKey> RemoteDisplay::keyFor(RemoteInput& in, std::uint32_t keysym,
                                               bool shortcut) {
  // The seat's keymap may be there to read only once the session's keyboard is.
  wakeKeyboard(in);
  // The key that carries the symbol, by keycode: mutter would press the first key carrying it
  // in the layout in use, and none where that layout lacks it, or take another key than the one
  // named where the layouts differ. Only where the keymap cannot be read at all does the
  // symbol go as it is, for the desktop to find its key (or drop it without a word).
  const auto text = keymap_.keymapText();
  auto planned = text ? planKey(*text, keysym, shortcut) : std::nullopt;
  if (!planned) return std::nullopt;
  if (const auto* refused = std::get_if<UnpressedKey>(&*planned)) throw unpressed(*refused, keysym);
  return std::get<LayoutKey>(std::move(*planned));
}

void RemoteDisplay::pressKey(RemoteInput& in, std::uint32_t keysym, std::optional<LayoutKey> key) {
  if (key) {
    sendKeys(in, key->down);
    heldKeys_[keysym] = std::move(key->up);
  } else {
    sendKeysym(in, keysym, true);
  }
}

void RemoteDisplay::releaseKey(RemoteInput& in, std::uint32_t keysym) {
  if (const auto held = heldKeys_.find(keysym); held != heldKeys_.end()) {
    const std::vector<KeyPress> up = std::move(held->second);
    heldKeys_.erase(held);
    sendKeys(in, up);
  } else {
    sendKeysym(in, keysym, false);
  }
}

void RemoteDisplay::sendKeysym(RemoteInput& in, std::uint32_t keysym, bool down) {
  wakeKeyboard(in);
  in.keyboardKeysym(keysym, down);
}

void RemoteDisplay::postMouse(const MouseEvent& e) {
  if (!std::isfinite(e.at.x) || !std::isfinite(e.at.y)) return;
  RemoteInput& in = input();
  checkSameScreen(inputSession_, "; the pointer was not moved");
  // Held on the screen, where the desktop puts the pointer too: so the point told later is
  // where it is.
  Point at = e.at;
  if (const auto screen = frame()) {
    at.x = std::clamp(at.x, screen->x, screen->x + std::max(0.0, screen->width - 1));
    at.y = std::clamp(at.y, screen->y, screen->y + std::max(0.0, screen->height - 1));
  }
  in.pointerMotionAbsolute(at);
  lastPointer_ = at;
  lastMotion_ = clock_();
  if (isPress(e.type) || isRelease(e.type)) {
    const int button = e.button == 1 ? BTN_RIGHT : e.button == 2 ? BTN_MIDDLE : BTN_LEFT;
    pressModifiers(in, e.flags, true);
    in.pointerButton(button, isPress(e.type));
    pressModifiers(in, e.flags, false);
  }
  sent();
}

void RemoteDisplay::wakeKeyboard(RemoteInput& in) {
  if (keyboardSession_.lock() == inputSession_) return;
  // A desktop may make a session's keyboard only at its first key, and give its seat a
  // keyboard with a keymap to read only then (headless mutter does): a keysym that no key
  // has brings it about and types nothing. A window gets that keyboard a moment later, and a
  // key sent before reaches nobody: the session's first key would be lost.
  in.keyboardKeysym(XKB_KEY_VoidSymbol, true);
  in.keyboardKeysym(XKB_KEY_VoidSymbol, false);
  if (!keymap_.awaitKeyboard()) {
    throw tolvinError(8,
                      "The desktop gave its seat no keyboard within a second of this session's "
                      "first key, so no window would get the keys: nothing was typed or "
                      "pressed. Try again.");
  }
  keyboardSession_ = inputSession_;
}

void RemoteDisplay::postKey(const KeyEvent& e) {
  RemoteInput& in = input();
  auto keysym = std::uint32_t(e.keysym);
  std::uint64_t flags = e.flags;
  // Shift alone with a letter names its capital, typed as a text's is: with Shift held, Caps
  // Lock left on by the person would make it small, and the desktop does not tell the lock.
  if (flags == kShiftFlag && xkb_keysym_to_upper(keysym) != keysym) {
    keysym = xkb_keysym_to_upper(keysym);
    flags = 0;
  }
  const bool shortcut = (flags & (kControlFlag | kOptionFlag | kCommandFlag)) != 0;
  if (e.down) {
    // The key planned before anything is pressed: one that cannot be pressed as named fails
    // the event untouched.
    std::optional<LayoutKey> key = keyFor(in, keysym, shortcut);
    pressModifiers(in, flags, true);
    pressKey(in, keysym, std::move(key));
  } else {
    releaseKey(in, keysym);
    pressModifiers(in, flags, false);
  }
  sent();
}

void RemoteDisplay::beginText(std::string_view utf8) {
  textChecked_ = true;
  RemoteInput& in = input();
  wakeKeyboard(in);
  // Typed by the keys of the desktop's keymap, each inside its level's modifiers, so that it
  // arrives as given whichever locks the person left on; what cannot be is said before
  // anything is typed. A keymap that cannot be read is no reason to refuse: then keysyms go,
  // which the desktop drops without a word where its keymap has no key for them.
  if (const auto text = keymap_.keymapText()) {
    if (auto plan = planKeyText(*text, utf8)) {
      if (const auto* refused = std::get_if<UntypedCharacter>(&*plan)) throw untyped(*refused);
      textPlan_ = std::get<KeyText>(std::move(*plan));
      planned_ = 0;
      return;
    }
  }
  if (const auto typable = keymap_.typableKeysyms()) {
    if (const auto c = firstUntypable(utf8, *typable)) {
      throw untyped({*c, UntypedCharacter::Why::kNoKey});
    }
  }
}

void RemoteDisplay::sendKeys(RemoteInput& in, const std::vector<KeyPress>& presses) {
  wakeKeyboard(in);
  for (const KeyPress& p : presses) in.keyboardKeycode(int(p.keycode) - kEvdevOffset, p.down);
}

void RemoteDisplay::postText(std::string_view utf8) {
  if (!textChecked_) beginText(utf8);
  std::vector<std::uint32_t> keysyms = keysymsTyping(utf8);
  if (keysyms.empty()) return;
  RemoteInput& in = input();
  if (textPlan_) {
    // The piece's part of the text's plan.
    const std::size_t n = std::min(keysyms.size(), textPlan_->characters.size() - planned_);
    if (!keysHeld_) {
      sendKeys(in, textPlan_->before);
      keysHeld_ = true;
    }
    for (std::size_t i = planned_; i < planned_ + n; ++i) sendKeys(in, textPlan_->characters[i]);
    planned_ += n;
    sent();
    return;
  }
  in.keysymsComing(keysyms);
  for (const std::uint32_t keysym : keysyms) {
    sendKeysym(in, keysym, true);
    sendKeysym(in, keysym, false);
  }
  sent();
}

void RemoteDisplay::endText() {
  textChecked_ = false;
  const std::optional<KeyText> plan = std::exchange(textPlan_, std::nullopt);
  if (!keysHeld_) return;
  keysHeld_ = false;
  // Caps Lock let go, and pressed once more: the lock as the person left it. A session that
  // ended meanwhile took the key with it.
  try {
    sendKeys(input(), plan->after);
  } catch (const Error&) {
  }
}

void RemoteDisplay::postScroll(int verticalLines, int horizontalLines) {
  if (verticalLines == 0 && horizontalLines == 0) return;
  RemoteInput& in = input();
  if (verticalLines != 0) in.pointerAxisDiscrete(0, wheelSteps(verticalLines));
  if (horizontalLines != 0) in.pointerAxisDiscrete(1, wheelSteps(horizontalLines));
  sent();
}

Point RemoteDisplay::pointer() {
  const auto session = sessions_.existing();
  FrameSource* frames = session ? session->frames() : nullptr;
  // The stream may tell a move late, or not at all when nothing else changed: its cursor
  // counts once told since the last move sent, as when the person moved the pointer since.
  if (frames) {
    if (const auto cursor = frames->cursorAfter(lastMotion_, std::chrono::milliseconds(0))) {
      return *cursor;
    }
  }
  return lastPointer_;
}

std::optional<Rect> RemoteDisplay::frame() {
  return streamFrame(sessions_.existing());
}

std::optional<Rect> RemoteDisplay::visibleFrame() {
  // The stream shows the monitor whole; the desktop does not tell its panels.
  return streamFrame(sessions_.existing());
}

const Pixels* RemoteDisplay::grab() {
  std::shared_ptr<RemoteSession> session;
  try {
    session = sessions_.session();
  } catch (const Error& e) {
    if (isNoDisplay(e)) throw;  // the compositor is gone: no permission brings it back
    return nullptr;             // refused or no portal: the screenshot fails saying what to allow
  }
  FrameSource* frames = session->frames();
  if (!frames) return nullptr;
  grabSession_ = std::move(session);
  const Pixels* pixels = frames->frameAfter(lastInput_, kFrameAfterInput);
  if (!pixels) pixels = frames->frameAfter(lastInput_, kFirstFrame);
  return pixels;
}

void RemoteDisplay::releaseHeld() {
  heldKeys_.clear();  // the session lets go of them, or took them with it
  if (!inputSession_ || inputSession_->ended()) return;
  try {
    inputSession_->input().releaseHeld();
  } catch (const std::exception&) {
    // Gone meanwhile: with it went what it held.
  }
}

void RemoteDisplay::screenshotTaken() {
  if (FrameSource* frames = grabSession_ ? grabSession_->frames() : nullptr) {
    frames->screenshotTaken();
    shown_ = Shown{grabSession_, frames->logicalFrame()};
  }
}

void RemoteDisplay::checkScreenshotShown() {
  checkSameScreen(grabSession_, "");
  if (FrameSource* frames = grabSession_ ? grabSession_->frames() : nullptr) {
    frames->checkScreenshotShown();
  }
}

void RemoteDisplay::checkSameScreen(const std::shared_ptr<RemoteSession>& session,
                                    const char* untouched) const {
  // A session follows its own screen's changes (the wlroots one binds input to the output its
  // screenshot showed). A session started since the last screenshot (mutter ends the session
  // when a monitor is rescaled) may show the screen at another size: that screenshot's points
  // would land elsewhere there.
  if (!shown_ || !shown_->frame || shown_->session.lock() == session) return;
  const auto now = streamFrame(session);
  if (now && (now->width != shown_->frame->width || now->height != shown_->frame->height)) {
    throw tolvinError(8, std::string("The screen changed since the last screenshot (a monitor was "
                                     "rescaled or its resolution changed): take a screenshot "
                                     "again, so that its points are where they land") +
                             untouched + ".");
  }
}

void RemoteDisplay::releaseGrab() {
  if (!grabSession_) return;
  if (FrameSource* frames = grabSession_->frames()) frames->release();
  grabSession_.reset();
}

}  // namespace tolvin
