#pragma once

#include <chrono>
#include <map>
#include <memory>

#include "core/error.h"
#include "platform/display.h"
#include "platform/keyboard_plan.h"
#include "platform/linux/x_connection.h"
#include "platform/linux/x_held_input.h"
#include "platform/screen_space.h"

namespace tolvin {

class Sleeper;

// Input through XTest, the screen through XRandR and MIT-SHM on one X connection. Points are
// relative to the top left of the primary monitor (see ScreenSpace). Every input and every read
// makes sure the server has it, and throws displayGone once the server has gone away: input
// sent into a dead connection would be lost without a word. Use from one thread (the poll
// thread).
class X11Display final : public Display {
 public:
  // `held`: where what it holds down is recorded for whoever ends the process; none: a record
  // of its own.
  X11Display(std::shared_ptr<XConnection> connection, Sleeper& sleeper,
             std::shared_ptr<XHeldInput> held = nullptr);
  ~X11Display() override;

  void postMouse(const MouseEvent& event) override;
  void postKey(const KeyEvent& event) override;
  void beginText(std::string_view utf8) override;
  void postText(std::string_view utf8) override;
  void endText() override;
  void postScroll(int verticalLines, int horizontalLines) override;
  Point pointer() override;
  std::optional<Rect> frame() override;
  std::optional<Rect> visibleFrame() override;
  const Pixels* grab() override;

 private:
  struct SharedImage;
  // One "type" command: the keyboard map it started with and what it lent.
  struct TextRun {
    KeyboardMap map;
    std::map<Keysym, KeyStroke> strokes;  // characters the keyboard's own keys type
    int shiftCode = 0;
    std::vector<int> spare;            // keycodes without symbols when the text began
    std::vector<Keysym> pending;       // the characters that need a lent keycode, in order
    std::size_t typed = 0;             // how many of them have been typed
    std::map<Keysym, int> lent;        // lent now: character to keycode
    int lentFirst = 0, lentLast = -1;  // the keycodes the last mapping change covered
    bool capsLocked = false;           // unlocked for the text, locked again at its end
  };

  // Presses or lets go of a key that stays down past the call (a modifier, a combination's).
  void key(int code, bool down);
  // Waits until the server has handled what was sent; throws when it has gone away.
  void confirm();
  Error gone() const;
  // A key a combination holds: its keycode, lent to its symbol for the press or the keyboard's.
  struct PressedKey {
    unsigned long keysym = 0;
    int keycode = 0;
    bool lent = false;
  };
  PressedKey keyFor(Keysym keysym);
  std::optional<KeyboardMap> keyboardMap();
  int activeGroup();
  // A lent keycode types its one symbol whatever the modifiers; a letter a key combination
  // presses is a letter key, with its capital behind Shift.
  enum class LentShape { kCharacter, kLetterKey };
  // Binds the lent keycodes of [first, last] to their symbols and its other spare ones to
  // none, in one change of the keyboard's map; whether the server took it.
  bool rebindSpare(int first, int last, const std::map<int, Keysym>& lent,
                   const std::vector<int>& spare, LentShape shape = LentShape::kCharacter);
  PixelBox primaryMonitor();
  ScreenSpace space() { return ScreenSpace(primaryMonitor(), factor_); }
  void pressModifiers(std::uint64_t flags, bool down);
  void typeKeysym(TextRun& run, Keysym keysym);
  void lend(TextRun& run, Keysym first);
  void awaitKeysHandled();
  bool pingActiveWindow(std::chrono::milliseconds limit);

  std::shared_ptr<XConnection> x_;
  Sleeper& sleeper_;
  std::shared_ptr<XHeldInput> held_;
  const double factor_;
  std::unique_ptr<SharedImage> shm_;
  Pixels pixels_;  // the last grab
  std::optional<TextRun> text_;
  std::optional<PressedKey> pressed_;  // between a key's press and its release
  long pings_ = 0;
};

// Stands in when there is no X display: every input and every read fails with why.
class NoDisplay final : public Display {
 public:
  explicit NoDisplay(Error why) : why_(std::move(why)) {}
  void postMouse(const MouseEvent&) override { throw why_; }
  void postKey(const KeyEvent&) override { throw why_; }
  void beginText(std::string_view) override { throw why_; }
  void postText(std::string_view) override { throw why_; }
  void endText() override {}
  void postScroll(int, int) override { throw why_; }
  Point pointer() override { throw why_; }
  std::optional<Rect> frame() override { return std::nullopt; }
  std::optional<Rect> visibleFrame() override { return std::nullopt; }
  const Pixels* grab() override { throw why_; }

 private:
  Error why_;
};

}  // namespace tolvin
