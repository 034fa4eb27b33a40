#include "platform/linux/wlroots_session.h"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "core/error.h"
#include "core/fd.h"
#include "platform/display_errors.h"
#include "platform/frame_conversion.h"
#include "platform/linux/screencopy_frame.h"
#include "platform/linux/virtual_keymap.h"
#include "platform/linux/wayland_connection.h"
#include "platform/linux/wayland_outputs.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace tolvin {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kDomain = "Wayland";

// The globals a session needs, each at the version it is bound at most. Outputs are not among
// them: a compositor whose monitors are all off has none, and they may come later.
struct Wanted {
  const wl_interface* interface;
  std::uint32_t version;
};
const Wanted kWanted[] = {{&wl_seat_interface, 1},
                          {&wl_shm_interface, 1},
                          {&zxdg_output_manager_v1_interface, 3},
                          {&zwlr_screencopy_manager_v1_interface, 3},
                          {&zwlr_virtual_pointer_manager_v1_interface, 2},
                          {&zwp_virtual_keyboard_manager_v1_interface, 1}};

// The first interface of kWanted that `offered` lacks.
std::optional<std::string> missingFrom(const std::set<std::string>& offered) {
  for (const Wanted& w : kWanted) {
    if (!offered.count(w.interface->name)) return w.interface->name;
  }
  return std::nullopt;
}

std::uint32_t milliseconds() {
  return std::uint32_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count());
}

// A shared memory mapping, unmapped at the end.
class Mapping {
 public:
  Mapping() = default;
  Mapping(void* at, std::size_t size) : at_(at), size_(size) {}
  Mapping(Mapping&& o) noexcept
      : at_(std::exchange(o.at_, MAP_FAILED)), size_(std::exchange(o.size_, 0)) {}
  Mapping& operator=(Mapping&& o) noexcept {
    std::swap(at_, o.at_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~Mapping() {
    if (at_ != MAP_FAILED) ::munmap(at_, size_);
  }
  const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(at_); }

 private:
  void* at_ = MAP_FAILED;
  std::size_t size_ = 0;
};

// A memfd of `size` bytes, for the compositor to map.
Fd memoryFile(const char* name, std::size_t size) {
  Fd fd(::memfd_create(name, MFD_CLOEXEC));
  if (!fd) throw posixError(errno, "memfd_create");
  if (::ftruncate(fd.get(), off_t(size)) != 0) throw posixError(errno, "ftruncate");
  return fd;
}

// A wl_shm buffer the compositor copies the screen into, kept from one capture to the next.
struct ShmBuffer {
  ScreencopyLayout layout;
  Mapping mapping;
  WaylandPtr<wl_buffer, wl_buffer_destroy> buffer;
};

// What a picture of an output shows and what its points mean: the same while the output only
// moves in the layout.
struct Shape {
  std::uint32_t output = 0;   // the registry's name
  int width = 0, height = 0;  // logical
  std::uint32_t transform = 0;
  int modeWidth = 0, modeHeight = 0;
  bool operator==(const Shape&) const = default;
};

Shape shapeOf(const WaylandOutputs::Output& o) {
  return {o.name,
          o.state.logical.width,
          o.state.logical.height,
          o.state.transform,
          o.state.modeWidth,
          o.state.modeHeight};
}

// Motion is sent in these parts of a point: a point of a picture finer than the output's
// points (a scaled output's pixels) lands where the picture showed it.
constexpr std::uint32_t kPartsOfAPoint = 256;

}  // namespace

class WlrootsSession::Impl final : public RemoteInput, public FrameSource {
 public:
  Impl() : display_(wl_display_connect(nullptr)) {
    if (!display_) {
      const char* name = std::getenv("WAYLAND_DISPLAY");
      throw displayGone(std::string("no Wayland compositor answers at ") +
                        (name != nullptr && *name != '\0' ? name : "wayland-0"));
    }
    // Without it the reader thread could never be woken to stop.
    if (!wake_) throw posixError(errno, "eventfd");
  }
  ~Impl() override {
    finish();
    if (reader_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      wake();
      reader_.join();
    }
  }

  // Binds the globals, makes the devices, then reads on a thread of its own.
  void start() {
    const auto deadline = Clock::now() + kStartLimit;
    registry_.reset(wl_display_get_registry(display_.get()));
    wl_registry_add_listener(registry_.get(), &kRegistryListener, this);
    if (!roundtrip(display_.get(), deadline)) throw lost("did not answer");
    if (const auto missing = missingFrom(offered_)) {
      throw Error(kDomain, 2,
                  "The Wayland compositor does not offer " + *missing +
                      ", which the agent needs to see and drive the screen.");
    }
    // The outputs' logical places, which xdg_output tells, and what the seat has.
    if (!roundtrip(display_.get(), deadline)) throw lost("did not answer");
    const std::uint32_t hadBefore = seatCapabilities_;
    keyboard_.reset(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager_.get(),
                                                                            seat_.get()));
    uploadKeymap();
    // The pointer now, when there is an output for it: the seat has one before the first click.
    // With none yet (every monitor off), the first motion makes it on the output there is then.
    if (const WaylandOutputs::Output* o = outputs_.agentOutput()) pointOn(*o);
    // A refused device is a protocol error, which the round trip shows.
    if (!roundtrip(display_.get(), deadline)) throw lost("refused the virtual devices");
    if (wl_display_get_error(display_.get()) != 0) throw lost("refused the virtual devices");
    // A seat's first keyboard is announced to every window, and each makes its own from it at
    // its own pace: what comes before reaches none. The first key waits a moment for them (and
    // the first motion so for a pointer: pointOn).
    const auto now = Clock::now();
    if (!(hadBefore & WL_SEAT_CAPABILITY_KEYBOARD)) keysFrom_ = now + kNewDeviceSettle;
    reader_ = std::thread([this] { read(); });
  }

  bool ended() const { return ended_ || finished_; }

  // Lets go of what the input holds and waits (bounded) until the compositor has it: its end
  // of the connection may drop what it has not read yet when this one closes. Later input
  // fails.
  void finish() {
    std::unique_lock lock(mutex_);
    if (ended_ || finished_ || !reader_.joinable()) {
      finished_ = true;
      return;
    }
    letGo();
    finished_ = true;
    finishSync_.reset(wl_display_sync(display_.get()));
    wl_callback_add_listener(finishSync_.get(), &kFinishedListener, this);
    flush();
    changed_.wait_for(lock, kFinishLimit, [&] { return finishSynced_ || ended_; });
  }

  void pointerMotionAbsolute(Point at) override {
    std::unique_lock lock(mutex_);
    live();
    pointOn(inputOutput());
    settle(lock, pointerFrom_);
    // The outputs may have changed meanwhile.
    const WaylandOutputs::Output& o = inputOutput();
    pointOn(o);
    const int width = o.state.logical.width, height = o.state.logical.height;
    const double x = std::clamp(at.x, 0.0, width - 1.0), y = std::clamp(at.y, 0.0, height - 1.0);
    // The pointer is bound to the output: the compositor places it within the output's own
    // rectangle of the layout, wherever that lies and however it is scaled, taking the motion
    // in the output's orientation before its transform (a quarter turn swaps the sides).
    const auto [u, v] = untransformedFraction(x / width, y / height, o.state.transform);
    const bool quarterTurn = (o.state.transform & 1) != 0;
    const std::uint32_t across = std::uint32_t(quarterTurn ? height : width) * kPartsOfAPoint;
    const std::uint32_t down = std::uint32_t(quarterTurn ? width : height) * kPartsOfAPoint;
    zwlr_virtual_pointer_v1_motion_absolute(pointer_.get(), milliseconds(),
                                            std::uint32_t(std::lround(u * across)),
                                            std::uint32_t(std::lround(v * down)), across, down);
    zwlr_virtual_pointer_v1_frame(pointer_.get());
    flush();
  }

  void pointerButton(int evdevButton, bool pressed) override {
    std::unique_lock lock(mutex_);
    live();
    if (pressed) {
      pointOn(inputOutput());
      settle(lock, pointerFrom_);
      pointOn(inputOutput());
      heldButtons_.insert(evdevButton);
    } else {
      // A release goes where the press went, whatever changed since.
      if (!pointer_) return;
      heldButtons_.erase(evdevButton);
    }
    sendButton(evdevButton, pressed);
    flush();
  }

  void pointerAxisDiscrete(int axis, int steps) override {
    // Any other axis is a protocol error, which ends the connection.
    if (axis != 0 && axis != 1) throw Error(kDomain, 4, "No such scroll axis.");
    std::lock_guard lock(mutex_);
    live();
    if (steps == 0) return;
    pointOn(inputOutput());
    // One frame per wheel click, 15 units of scrolling each, as a real wheel sends them
    // (a client may turn one frame into one step, whatever its count).
    const int step = steps > 0 ? 1 : -1;
    for (int i = 0; i < std::abs(steps); ++i) {
      zwlr_virtual_pointer_v1_axis_source(pointer_.get(), WL_POINTER_AXIS_SOURCE_WHEEL);
      zwlr_virtual_pointer_v1_axis_discrete(pointer_.get(), milliseconds(), std::uint32_t(axis),
                                            wl_fixed_from_int(15 * step), step);
      zwlr_virtual_pointer_v1_frame(pointer_.get());
      if (i % 64 == 63) flush();
    }
    flush();
  }

  void keysymsComing(const std::vector<std::uint32_t>& keysyms) override {
    std::lock_guard lock(mutex_);
    live();
    std::set<std::uint32_t> held;
    for (const auto& [sym, key] : pressed_) held.insert(key.keycode);
    if (keymap_.prepare(keysyms, held) || keymapUnsent_) {
      keymapUnsent_ = true;
      uploadKeymap();
      keymapUnsent_ = false;
    }
  }

  void keyboardKeysym(std::uint32_t keysym, bool pressed) override {
    std::unique_lock lock(mutex_);
    live();
    if (pressed) settle(lock, keysFrom_);
    // What types nothing has no key (a caller may send one only to wake a keyboard up).
    if (keysym == XKB_KEY_NoSymbol || keysym == XKB_KEY_VoidSymbol) return;
    const std::uint32_t modifier = keymap_.modifierMask(keysym);
    if (pressed) {
      std::set<std::uint32_t> held;
      for (const auto& [sym, key] : pressed_) held.insert(key.keycode);
      const auto placed = keymap_.place(keysym, held);
      if (!placed) throw Error(kDomain, 5, "Too many keys are held down at once.");
      // Until the compositor has the keymap the keys were placed in, no key is sent: a key
      // of a keymap it lacks would type another character, without a word.
      if (placed->keymapChanged || keymapUnsent_) {
        keymapUnsent_ = true;
        uploadKeymap();
        keymapUnsent_ = false;
      }
      sendModifiers(heldModifiers() | placed->key.mods);
      sendKey(placed->key.keycode, true);
      pressed_.emplace(keysym, placed->key);
      if (modifier) sendModifiers(heldModifiers());
      return;
    }
    const auto at = pressed_.find(keysym);
    const auto key = at != pressed_.end() ? std::optional(at->second) : keymap_.find(keysym);
    if (!key) return;  // never pressed, and no key has it
    if (at != pressed_.end()) pressed_.erase(at);
    sendKey(key->keycode, false);
    sendModifiers(heldModifiers());
  }

  void releaseHeld() override {
    std::lock_guard lock(mutex_);
    if (ended()) return;
    letGo();
  }

  // The compositor may have given the keyboard another keymap meanwhile: sway gives every
  // keyboard, virtual ones too, its configured layout anew whenever the input configuration
  // changes (`input type:keyboard xkb_layout ru`, a reload), and says nothing to the keyboard's
  // client. The first key of the action gives it the agent's own again.
  void actionBegins() override {
    std::lock_guard lock(mutex_);
    keymapUnsent_ = true;
  }

  std::optional<Rect> logicalFrame() override {
    std::lock_guard lock(mutex_);
    // The output input goes to, whose points these are.
    const WaylandOutputs::Output* o = shownOutput();
    if (!o) o = outputs_.agentOutput();
    if (!o) return std::nullopt;
    return Rect{0, 0, double(o->state.logical.width), double(o->state.logical.height)};
  }

  const Pixels* frameAfter(Clock::time_point after, std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    lastScreenshot_ = Clock::now();
    const auto deadline = lastScreenshot_ + limit;
    catchUp(lock, deadline);
    std::optional<std::uint64_t> askedAt;  // outputChanges_ when the copy was asked for
    while (true) {
      live();
      const WaylandOutputs::Output* o = outputs_.agentOutput();
      if (!o) throw Error(kDomain, 3, outputs_.noAgentOutput());
      const Shape want = shapeOf(*o);
      // A copy made since `after` (every copy kept is of the agent's output as it is now).
      if (fresh_ && newestMade_ >= after) return handOut();
      // Watched for changes since the frame handed out, made since `after`: still the screen.
      if (!fresh_ && watching_ && capture_.shape == want && handedShape_ == want && handedMade_ &&
          *handedMade_ >= after) {
        return &pixels_;
      }
      // Otherwise a copy asked for now, which is made after every input sent before; asked
      // again when the outputs change meanwhile.
      if (askedAt != outputChanges_) {
        ask(false);
        askedAt = outputChanges_;
      }
      const std::uint64_t failures = failures_, changes = outputChanges_;
      if (!changed_.wait_until(lock, deadline, [&] {
            return ended() || failures_ != failures || outputChanges_ != changes ||
                   (fresh_ && newestMade_ >= after);
          })) {
        // None in time: no older picture stands in for the screen.
        return nullptr;
      }
      if (failures_ != failures && outputChanges_ == changes) {
        throw Error(kDomain, 8,
                    "The Wayland compositor could not copy the screen (" + failure_ + ").");
      }
    }
  }

  void screenshotTaken() override {
    std::lock_guard lock(mutex_);
    if (handedMade_) shown_ = handedShape_;
  }

  // A zoom's region is of the last screenshot's picture: of another output, or of this one
  // scaled, turned or resized, it would show what the agent did not ask for.
  void checkScreenshotShown() override {
    std::lock_guard lock(mutex_);
    if (shown_ && handedMade_ && handedShape_ != *shown_) throw screenChanged();
  }

  // The compositor draws the pointer into the frames; RemoteDisplay knows where it sent it.
  std::optional<Point> cursor() override { return std::nullopt; }

 private:
  struct Capture {
    std::optional<ScreencopyLayout> layout;  // the first shm layout offered that can be read
    bool yInvert = false;
    bool onDamage = false;  // made at the first render that changes the output
    Shape shape;            // of the output copied, as it was when asked
  };

  static Error gone() { return displayGone("the Wayland compositor closed the connection"); }
  Error lost(const std::string& what) const {
    return Error(kDomain, 6, "The Wayland compositor " + what + ".");
  }
  static Error screenChanged() {
    return Error(kDomain, 7,
                 "The screen changed since the last screenshot (a monitor was added, removed, "
                 "moved, scaled or turned): take a screenshot again, so that its points are "
                 "where they land.");
  }
  void live() const {
    if (ended_) throw gone();
    if (finished_) throw Error(kDomain, 9, "The agent's session with the compositor has ended.");
  }

  // Sends what is queued; the reader thread sends the rest when the socket is full.
  void flush() {
    if (wl_display_flush(display_.get()) < 0 && errno == EAGAIN) wake();
  }
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  }

  // The one thread that reads the connection: events are handled under the mutex, so a
  // caller may make a proxy and give it a listener before any of its events is handled.
  void read() {
    wl_display* d = display_.get();
    bool broken = false;
    while (!broken) {
      bool wantWrite = false;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        while (wl_display_prepare_read(d) != 0) {
          if (wl_display_dispatch_pending(d) < 0) broken = true;
          if (broken) break;
        }
        if (broken) break;
        wantWrite = wl_display_flush(d) < 0 && errno == EAGAIN;
      }
      pollfd fds[2] = {{wl_display_get_fd(d), short(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                       {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        wl_display_cancel_read(d);
        broken = true;
        break;
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] const auto got = ::read(wake_.get(), &count, sizeof count);
      }
      if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        if (wl_display_read_events(d) < 0) broken = true;
      } else {
        wl_display_cancel_read(d);
      }
      std::lock_guard lock(mutex_);
      if (!broken && wl_display_dispatch_pending(d) < 0) broken = true;
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  // Reads what the compositor sent before now (an output turned a moment ago, whose events the
  // reader has not had yet): a picture chosen on the outputs as they were would be turned wrong.
  void catchUp(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
    live();
    const std::uint64_t asked = ++catchUpsAsked_;
    catchUpSync_.reset(wl_display_sync(display_.get()));
    wl_callback_add_listener(catchUpSync_.get(), &kCaughtUpListener, this);
    flush();
    changed_.wait_until(lock, deadline, [&] { return catchUpsDone_ >= asked || ended(); });
  }

  // Waits until `from`, once: the windows have made their keyboards or pointers of the seat's
  // new one by then.
  void settle(std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point>& from) {
    if (!from) return;
    const auto until = *from;
    from.reset();
    changed_.wait_until(lock, until, [&] { return ended() || Clock::now() >= until; });
    live();
  }

  // The output the last screenshot showed, while it is as it was then; null before any.
  const WaylandOutputs::Output* shownOutput() const {
    if (!shown_) return nullptr;
    const WaylandOutputs::Output* o = outputs_.find(shown_->output);
    return o && o->known && shapeOf(*o) == *shown_ ? o : nullptr;
  }

  // The output input goes to: the one the last screenshot showed, so that a point of that
  // picture lands where the picture showed it; before any, the agent's output. Throws when
  // that output changed or went since, or there is none.
  const WaylandOutputs::Output& inputOutput() const {
    if (shown_) {
      if (const WaylandOutputs::Output* o = shownOutput()) return *o;
      throw screenChanged();
    }
    if (const WaylandOutputs::Output* o = outputs_.agentOutput()) return *o;
    throw Error(kDomain, 3, outputs_.noAgentOutput());
  }

  // The virtual pointer on this output, made anew when it moved on another: a pointer is bound
  // to one output. The new one comes first, so the seat has a pointer throughout and windows
  // keep theirs; what the old one held is let go.
  void pointOn(const WaylandOutputs::Output& o) {
    if (pointer_ && pointerOutput_ == o.name) return;
    // The seat's first pointer: the first motion waits for the windows to make theirs.
    if (!(seatCapabilities_ & WL_SEAT_CAPABILITY_POINTER)) {
      pointerFrom_ = Clock::now() + kNewDeviceSettle;
    }
    WaylandPtr<zwlr_virtual_pointer_v1, zwlr_virtual_pointer_v1_destroy> made(
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(pointerManager_.get(),
                                                                           seat_.get(), o.output));
    releaseButtons();
    pointer_ = std::move(made);
    pointerOutput_ = o.name;
    // Made now, not at the next flush: the windows' time to make theirs starts here.
    flush();
  }

  void sendButton(int evdevButton, bool pressed) {
    zwlr_virtual_pointer_v1_button(
        pointer_.get(), milliseconds(), std::uint32_t(evdevButton),
        pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_.get());
  }
  void releaseButtons() {
    if (pointer_) {
      for (const int button : heldButtons_) sendButton(button, false);
    }
    heldButtons_.clear();
  }

  // Every button and key held now let go.
  void letGo() {
    releaseButtons();
    for (const auto& [keysym, key] : pressed_) sendKey(key.keycode, false);
    if (!pressed_.empty()) sendModifiers(0);
    pressed_.clear();
    flush();
  }

  void uploadKeymap() {
    const std::string& text = keymap_.text();
    // With its terminating NUL, as the compositor reads it as a C string.
    const Fd fd = memoryFile("tolvin-keymap", text.size() + 1);
    if (!writeAll(fd.get(), std::string_view(text.c_str(), text.size() + 1))) {
      throw posixError(errno, "write keymap");
    }
    zwp_virtual_keyboard_v1_keymap(keyboard_.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd.get(),
                                   std::uint32_t(text.size() + 1));
    flush();
    sentModifiers_.reset();  // a new keymap starts with none
  }

  std::uint32_t heldModifiers() const {
    std::uint32_t mask = 0;
    for (const auto& [keysym, key] : pressed_) mask |= keymap_.modifierMask(keysym);
    return mask;
  }
  void sendModifiers(std::uint32_t depressed) {
    if (sentModifiers_ == depressed) return;
    zwp_virtual_keyboard_v1_modifiers(keyboard_.get(), depressed, 0, 0, 0);
    sentModifiers_ = depressed;
    flush();
  }
  void sendKey(std::uint32_t keycode, bool pressed) {
    // Wayland's keys are evdev codes: XKB's less 8.
    zwp_virtual_keyboard_v1_key(
        keyboard_.get(), milliseconds(), keycode - 8,
        pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    flush();
  }

  const Pixels* handOut() {
    // The frame handed out before is written over next: two frames' memory in all.
    std::swap(newest_, pixels_);
    handedMade_ = newestMade_;
    handedShape_ = newestShape_;
    fresh_ = false;
    return &pixels_;
  }

  // Asks for a copy of the agent's output, made at the compositor's next render or, on
  // damage, at the first one that changes it; replaces a copy not made yet. False without an
  // output.
  bool ask(bool onDamage) {
    frame_.reset();
    watching_ = false;
    const WaylandOutputs::Output* o = outputs_.agentOutput();
    if (!o || !screencopy_) return false;
    capture_ = Capture{.onDamage = onDamage, .shape = shapeOf(*o)};
    frame_.reset(
        // Without a hardware pointer, as on X11 ("cursor_position" tells where it is); one the
        // compositor draws in software stays in the picture.
        zwlr_screencopy_manager_v1_capture_output(screencopy_.get(), 0, o->output));
    zwlr_screencopy_frame_v1_add_listener(frame_.get(), &kFrameListener, this);
    watching_ = onDamage;
    flush();
    return true;
  }

  // Whether a copy's output is still the agent's output, as it was when the copy was asked.
  bool current(const Shape& shape) const {
    const WaylandOutputs::Output* o = outputs_.agentOutput();
    return o && shapeOf(*o) == shape;
  }

  // An output came, changed or went: a frame of the agent's output as it was is no longer the
  // screen, and the copy under way follows it.
  void outputsChanged() {
    ++outputChanges_;
    if (fresh_ && !current(newestShape_)) fresh_ = false;
    if (frame_ && !current(capture_.shape)) ask(capture_.onDamage);
    changed_.notify_all();
  }

  // The copy made, out of the compositor's buffer, upright; then the next change is watched
  // for, so that a screenshot with no input since finds its frame already here, as a stream's.
  void frameMade() {
    // Of an output that changed meanwhile: copied again as it is now.
    if (!current(capture_.shape)) {
      ask(capture_.onDamage);
      return;
    }
    const ShmBuffer& b = *buffer_;
    if (!readScreencopy(b.mapping.bytes(), b.layout, capture_.shape.transform, capture_.yInvert,
                        newest_, turning_)) {
      frameFailedNow("it gave a buffer the agent cannot read");
      return;
    }
    fresh_ = true;
    newestMade_ = Clock::now();
    newestShape_ = capture_.shape;
    changed_.notify_all();
    // Before version 2 a copy cannot wait for damage: each screenshot asks for its own. A
    // changing screen is copied only while an agent takes screenshots: idle, it costs nothing.
    if (zwlr_screencopy_manager_v1_get_version(screencopy_.get()) >= 2 &&
        Clock::now() - lastScreenshot_ < kWatchAfterScreenshot) {
      ask(true);
    } else {
      frame_.reset();
    }
  }

  void frameFailedNow(const char* why) {
    frame_.reset();
    watching_ = false;
    failure_ = why;
    ++failures_;
    changed_.notify_all();
  }

  // The copy goes into the kept buffer when the layout is the same, else into a new one.
  void copyFrame() {
    if (!capture_.layout) {
      frameFailedNow("it offers no buffer format the agent reads");
      return;
    }
    try {
      if (!buffer_ || buffer_->layout != *capture_.layout) {
        buffer_.reset();
        const ScreencopyLayout l = *capture_.layout;
        const std::size_t size = std::size_t(l.stride) * l.height;
        const Fd fd = memoryFile("tolvin-screencopy", size);
        void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (at == MAP_FAILED) throw posixError(errno, "mmap");
        auto made = std::make_unique<ShmBuffer>();
        made->layout = l;
        made->mapping = Mapping(at, size);
        const WaylandPtr<wl_shm_pool, wl_shm_pool_destroy> pool(
            wl_shm_create_pool(shm_.get(), fd.get(), int32_t(size)));
        made->buffer.reset(wl_shm_pool_create_buffer(
            pool.get(), 0, int32_t(l.width), int32_t(l.height), int32_t(l.stride), l.format));
        buffer_ = std::move(made);
      }
    } catch (const Error&) {
      frameFailedNow("no memory for its buffer");
      return;
    }
    if (capture_.onDamage) {
      zwlr_screencopy_frame_v1_copy_with_damage(frame_.get(), buffer_->buffer.get());
    } else {
      zwlr_screencopy_frame_v1_copy(frame_.get(), buffer_->buffer.get());
    }
  }

  // Events, handled on the reader thread under the mutex.
  static Impl& of(void* data) { return *static_cast<Impl*>(data); }

  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
    Impl& s = of(data);
    s.offered_.insert(interface);
    if (s.outputs_.announced(registry, name, interface, version)) return;
    const auto bind = [&](const wl_interface* want, std::uint32_t most) {
      return wl_registry_bind(registry, name, want, std::min(version, most));
    };
    const std::string iface = interface;
    if (iface == wl_seat_interface.name && !s.seat_) {
      s.seat_.reset(static_cast<wl_seat*>(bind(&wl_seat_interface, 1)));
      wl_seat_add_listener(s.seat_.get(), &kSeatListener, &s);
    } else if (iface == wl_shm_interface.name && !s.shm_) {
      s.shm_.reset(static_cast<wl_shm*>(bind(&wl_shm_interface, 1)));
    } else if (iface == zwlr_screencopy_manager_v1_interface.name && !s.screencopy_) {
      s.screencopy_.reset(
          static_cast<zwlr_screencopy_manager_v1*>(bind(&zwlr_screencopy_manager_v1_interface, 3)));
    } else if (iface == zwlr_virtual_pointer_manager_v1_interface.name && !s.pointerManager_) {
      // Version 2 maps the pointer to one output.
      if (version >= 2) {
        s.pointerManager_.reset(static_cast<zwlr_virtual_pointer_manager_v1*>(
            bind(&zwlr_virtual_pointer_manager_v1_interface, 2)));
      } else {
        s.offered_.erase(interface);
      }
    } else if (iface == zwp_virtual_keyboard_manager_v1_interface.name && !s.keyboardManager_) {
      s.keyboardManager_.reset(static_cast<zwp_virtual_keyboard_manager_v1*>(
          bind(&zwp_virtual_keyboard_manager_v1_interface, 1)));
    }
  }
  static void globalGone(void* data, wl_registry*, uint32_t name) {
    of(data).outputs_.removed(name);
  }
  static constexpr wl_registry_listener kRegistryListener = {global, globalGone};

  static void frameBuffer(void* data, zwlr_screencopy_frame_v1* frame, uint32_t format,
                          uint32_t width, uint32_t height, uint32_t stride) {
    Impl& s = of(data);
    const ScreencopyLayout offered{format, width, height, stride};
    if (!s.capture_.layout && readableLayout(offered)) s.capture_.layout = offered;
    // Before version 3 no buffer_done follows.
    if (zwlr_screencopy_frame_v1_get_version(frame) < 3) frameBufferDone(data, frame);
  }
  static void frameFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
    of(data).capture_.yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
  }
  // Nothing may be thrown through libwayland's dispatch: a frame that cannot be kept (no
  // memory for it) is a failed copy.
  static void frameReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
    try {
      of(data).frameMade();
    } catch (const std::exception&) {
      of(data).frameFailedNow("no memory for the picture");
    }
  }
  static void frameFailed(void* data, zwlr_screencopy_frame_v1*) {
    of(data).frameFailedNow("it refused the copy");
  }
  static void frameDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t,
                          uint32_t) {}
  static void frameDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
  static void frameBufferDone(void* data, zwlr_screencopy_frame_v1*) {
    try {
      of(data).copyFrame();
    } catch (const std::exception&) {
      of(data).frameFailedNow("no memory for its buffer");
    }
  }
  static constexpr zwlr_screencopy_frame_v1_listener kFrameListener = {
      frameBuffer, frameFlags, frameReady, frameFailed, frameDamage, frameDmabuf, frameBufferDone};

  static void seatCapabilities(void* data, wl_seat*, uint32_t capabilities) {
    of(data).seatCapabilities_ = capabilities;
  }
  static void seatName(void*, wl_seat*, const char*) {}
  static constexpr wl_seat_listener kSeatListener = {seatCapabilities, seatName};

  static void finishSynced(void* data, wl_callback*, uint32_t) {
    of(data).finishSynced_ = true;
    of(data).changed_.notify_all();
  }
  static constexpr wl_callback_listener kFinishedListener = {finishSynced};
  static void caughtUp(void* data, wl_callback*, uint32_t) {
    of(data).catchUpsDone_ = of(data).catchUpsAsked_;
    of(data).changed_.notify_all();
  }
  static constexpr wl_callback_listener kCaughtUpListener = {caughtUp};

  // How long windows are given to make their own keyboard or pointer of a seat's first one.
  static constexpr std::chrono::milliseconds kNewDeviceSettle{200};
  // How long the end waits for the compositor to have what it let go.
  static constexpr std::chrono::milliseconds kFinishLimit{1000};
  // How long after a screenshot the screen's changes are still copied as they come.
  static constexpr std::chrono::seconds kWatchAfterScreenshot{20};

  // Declared first, so it goes last: every proxy before the connection they belong to.
  WaylandDisplayPtr display_;
  Fd wake_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  mutable std::mutex mutex_;  // guards everything below, and the handling of every event
  std::condition_variable changed_;
  bool stopping_ = false;
  std::atomic<bool> ended_ = false;     // the connection broke
  std::atomic<bool> finished_ = false;  // finish() let go of everything: no more input
  std::set<std::string> offered_;
  WaylandRegistryPtr registry_;
  WaylandPtr<wl_seat, wl_seat_destroy> seat_;
  std::uint32_t seatCapabilities_ = 0;  // as the seat last told them
  // The first key, or motion, not before then: the seat had no keyboard, or pointer, before
  // this session's.
  std::optional<Clock::time_point> keysFrom_, pointerFrom_;
  WaylandPtr<wl_shm, wl_shm_destroy> shm_;
  WaylandPtr<zwlr_screencopy_manager_v1, zwlr_screencopy_manager_v1_destroy> screencopy_;
  WaylandPtr<zwlr_virtual_pointer_manager_v1, zwlr_virtual_pointer_manager_v1_destroy>
      pointerManager_;
  WaylandPtr<zwp_virtual_keyboard_manager_v1, zwp_virtual_keyboard_manager_v1_destroy>
      keyboardManager_;
  WaylandOutputs outputs_{[this] { outputsChanged(); }};
  std::uint64_t outputChanges_ = 0;
  std::optional<Shape> shown_;  // the output the last full screenshot showed
  WaylandPtr<zwlr_virtual_pointer_v1, zwlr_virtual_pointer_v1_destroy> pointer_;
  std::uint32_t pointerOutput_ = 0;  // the output pointer_ is bound to
  std::set<int> heldButtons_;        // pressed through pointer_, not released yet
  WaylandPtr<zwp_virtual_keyboard_v1, zwp_virtual_keyboard_v1_destroy> keyboard_;
  VirtualKeymap keymap_;
  std::multimap<std::uint32_t, VirtualKeymap::Key> pressed_;  // keysym → its key, held now
  std::optional<std::uint32_t> sentModifiers_;
  // The compositor may not have keymap_: it changed since the compositor was last given it,
  // or the compositor may have replaced it (actionBegins).
  bool keymapUnsent_ = false;
  WaylandPtr<wl_callback, wl_callback_destroy> finishSync_;
  WaylandPtr<wl_callback, wl_callback_destroy> catchUpSync_;  // the latest asked for
  std::uint64_t catchUpsAsked_ = 0, catchUpsDone_ = 0;
  bool finishSynced_ = false;
  Capture capture_;
  std::unique_ptr<ShmBuffer> buffer_;
  WaylandPtr<zwlr_screencopy_frame_v1, zwlr_screencopy_frame_v1_destroy> frame_;
  bool watching_ = false;  // frame_ is made at the next change of the output
  Clock::time_point lastScreenshot_;
  std::uint64_t failures_ = 0;
  std::string failure_;  // why the last copy failed
  Pixels newest_;        // written on the reader thread
  Pixels turning_;       // a turned output's copy before it is upright
  bool fresh_ = false;   // newest_ is newer than pixels_, and of the agent's output as it is
  Clock::time_point newestMade_;
  Shape newestShape_;
  Pixels pixels_;  // handed out
  std::optional<Clock::time_point> handedMade_;
  Shape handedShape_;

  // Last: it runs until the destructor has stopped it.
  std::thread reader_;
};

WlrootsSession::WlrootsSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WlrootsSession::~WlrootsSession() = default;

std::unique_ptr<WlrootsSession> WlrootsSession::start() {
  auto impl = std::make_unique<Impl>();
  impl->start();
  return std::unique_ptr<WlrootsSession>(new WlrootsSession(std::move(impl)));
}

bool WlrootsSession::ended() const {
  return impl_->ended();
}
bool WlrootsSession::hasKeyboard() const {
  return true;  // made at the start, or there is no session
}
bool WlrootsSession::hasPointer() const {
  return true;
}
RemoteInput& WlrootsSession::input() {
  return *impl_;
}
FrameSource* WlrootsSession::frames() {
  return impl_.get();
}
void WlrootsSession::finish() {
  impl_->finish();
}

std::unique_ptr<RemoteSession> startWlrootsSession() {
  return WlrootsSession::start();
}

WlrootsReadiness wlrootsReadiness() {
  WlrootsReadiness found;
  const WaylandDisplayPtr display(wl_display_connect(nullptr));
  if (!display) return found;
  struct Seen {
    std::set<std::string> offered;
    WaylandOutputs outputs;
  } seen;
  static constexpr wl_registry_listener kListener = {
      [](void* data, wl_registry* registry, uint32_t name, const char* interface,
         uint32_t version) {
        auto& s = *static_cast<Seen*>(data);
        // wlr-virtual-pointer before version 2 cannot map the pointer to one output.
        if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) != 0 ||
            version >= 2) {
          s.offered.insert(interface);
        }
        s.outputs.announced(registry, name, interface, version);
      },
      [](void* data, wl_registry*, uint32_t name) {
        static_cast<Seen*>(data)->outputs.removed(name);
      }};
  const WaylandRegistryPtr registry(wl_display_get_registry(display.get()));
  wl_registry_add_listener(registry.get(), &kListener, &seen);
  const auto deadline = Clock::now() + 1s;
  // The globals, then what the outputs tell of themselves.
  if (!roundtrip(display.get(), deadline) || !roundtrip(display.get(), deadline)) return found;
  found.protocols = !missingFrom(seen.offered);
  if (const WaylandOutputs::Output* o = seen.outputs.agentOutput()) {
    const PixelBox& at = o->state.logical;
    found.output = (o->label.empty() ? std::string("one") : o->label) + ", " +
                   std::to_string(at.width) + "x" + std::to_string(at.height) + " at " +
                   std::to_string(at.x) + "," + std::to_string(at.y);
  } else {
    found.noOutput = seen.outputs.noAgentOutput();
  }
  return found;
}

bool wlrootsProtocolsOffered() {
  return wlrootsReadiness().protocols;
}

}  // namespace tolvin
