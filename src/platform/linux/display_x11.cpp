#include "platform/linux/display_x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "core/sleeper.h"
#include "platform/display_errors.h"
#include "platform/typed_keysyms.h"

namespace tolvin {
namespace {

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

struct KeyboardDeleter {
  void operator()(XkbDescPtr xkb) const { xlib().XkbFreeKeyboard(xkb, XkbAllComponentsMask, True); }
};

bool isBgrx(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
         image.green_mask == 0xff00 && image.blue_mask == 0xff;
}

// Copies into a buffer that keeps its memory from one grab to the next.
const Pixels* copyPixels(const XImage& image, Pixels& p) {
  p.width = image.width;
  p.height = image.height;
  p.stride = std::size_t(image.bytes_per_line);
  p.view = nullptr;
  p.data.assign(reinterpret_cast<const std::uint8_t*>(image.data),
                reinterpret_cast<const std::uint8_t*>(image.data) + p.stride * p.height);
  return &p;
}

}  // namespace

// A shared-memory image of one size, kept for the next grab of the same size.
struct X11Display::SharedImage {
  ::Display* display = nullptr;
  XShmSegmentInfo info{};
  ImagePtr image;
  bool attached = false;

  ~SharedImage() {
    if (attached) xlib().XShmDetach(display, &info);
    if (image) image->data = nullptr;  // the segment is not the image's to free
    image.reset();
    if (info.shmaddr != nullptr && info.shmaddr != reinterpret_cast<char*>(-1)) {
      shmdt(info.shmaddr);
    }
  }
};

X11Display::X11Display(std::shared_ptr<XConnection> connection, Sleeper& sleeper,
                       std::shared_ptr<XHeldInput> held)
    : x_(std::move(connection)),
      sleeper_(sleeper),
      held_(held ? std::move(held) : std::make_shared<XHeldInput>(x_->name())),
      factor_(desktopScaleFactor()) {}

X11Display::~X11Display() = default;

void X11Display::key(int code, bool down) {
  held_->event(XHeldInput::Kind::kKey, code, down, [&] {
    xlib().XTestFakeKeyEvent(x_->get(), code, down ? True : False, CurrentTime);
    if (down) xlib().XSync(x_->get(), False);
  });
}

void X11Display::confirm() {
  xlib().XSync(x_->get(), False);
  if (x_->dead()) throw gone();
}

Error X11Display::gone() const {
  return displayGone("the X server at " + x_->name() + " closed the connection");
}

void X11Display::pressModifiers(std::uint64_t flags, bool down) {
  const std::pair<std::uint64_t, KeySym> modifiers[] = {{kShiftFlag, XK_Shift_L},
                                                        {kControlFlag, XK_Control_L},
                                                        {kOptionFlag, XK_Alt_L},
                                                        {kCommandFlag, XK_Super_L}};
  for (const auto& [flag, keysym] : modifiers) {
    if ((flags & flag) == 0) continue;
    const KeyCode code = xlib().XKeysymToKeycode(x_->get(), keysym);
    if (code != 0) key(code, down);
  }
}

void X11Display::postMouse(const MouseEvent& e) {
  const auto root = space().toRoot(e.at);
  if (!root) return;
  ::Display* d = x_->get();
  xlib().XTestFakeMotionEvent(d, -1, root->first, root->second, CurrentTime);
  const unsigned int button = e.button == 1 ? 3 : e.button == 2 ? 2 : 1;
  switch (e.type) {
    case MouseEventType::kLeftDown:
    case MouseEventType::kRightDown:
    case MouseEventType::kOtherDown:
    case MouseEventType::kLeftUp:
    case MouseEventType::kRightUp:
    case MouseEventType::kOtherUp: {
      const bool down = e.type == MouseEventType::kLeftDown ||
                        e.type == MouseEventType::kRightDown ||
                        e.type == MouseEventType::kOtherDown;
      pressModifiers(e.flags, true);
      held_->event(XHeldInput::Kind::kButton, int(button), down, [&] {
        xlib().XTestFakeButtonEvent(d, button, down ? True : False, CurrentTime);
        if (down) xlib().XSync(d, False);
      });
      pressModifiers(e.flags, false);
      break;
    }
    case MouseEventType::kMoved:
    case MouseEventType::kLeftDragged:
      break;
  }
  confirm();
}

void X11Display::postKey(const KeyEvent& e) {
  if (x_->dead()) throw gone();
  ::Display* d = x_->get();
  if (e.down) {
    // Found (or lent) before anything is pressed: a key that cannot be pressed fails the
    // combination with nothing held.
    const PressedKey key = keyFor(Keysym(e.keysym));
    pressed_ = key;
    pressModifiers(e.flags, true);
    this->key(key.keycode, true);
  } else {
    const PressedKey key =
        pressed_ && pressed_->keysym == e.keysym ? *pressed_ : keyFor(Keysym(e.keysym));
    pressed_.reset();
    this->key(key.keycode, false);
    pressModifiers(e.flags, false);
    if (key.lent) {
      awaitKeysHandled();
      rebindSpare(key.keycode, key.keycode, {}, {key.keycode});
    }
  }
  confirm();
}

std::optional<KeyboardMap> X11Display::keyboardMap() {
  ::Display* d = x_->get();
  int low = 0, high = 0, perCode = 0;
  xlib().XDisplayKeycodes(d, &low, &high);
  KeySym* syms = xlib().XGetKeyboardMapping(d, KeyCode(low), high - low + 1, &perCode);
  if (syms == nullptr) {
    if (x_->dead()) throw gone();
    return std::nullopt;
  }
  KeyboardMap map{low, perCode,
                  std::vector<Keysym>(syms, syms + std::size_t(high - low + 1) * perCode)};
  xlib().XFree(syms);
  return map;
}

int X11Display::activeGroup() {
  XkbStateRec state{};
  if (xlib().XkbGetState(x_->get(), XkbUseCoreKbd, &state) != Success) return 0;
  return state.group;
}

X11Display::PressedKey X11Display::keyFor(Keysym keysym) {
  const auto map = keyboardMap();
  const std::string what = "The keyboard has no key for " + describeKeysym(keysym);
  if (!map) throw tolvinError(2, what + " (its map cannot be read), so nothing was pressed.");
  if (const auto code = shortcutKey(*map, keysym, activeGroup())) return {keysym, *code, false};
  // No key of the active layout makes it at its first level (a layout without Latin letters,
  // a symbol behind Shift or AltGr): a spare keycode is lent to it alone for the press.
  const std::vector<int> spare = map->perCode >= 2 ? map->spareKeycodes() : std::vector<int>{};
  if (spare.empty() || !rebindSpare(spare.front(), spare.front(), {{spare.front(), keysym}}, spare,
                                    LentShape::kLetterKey)) {
    throw tolvinError(2, what + " and no free key to give it, so nothing was pressed.");
  }
  return {keysym, spare.front(), true};
}

void X11Display::beginText(std::string_view utf8) {
  text_.reset();
  if (x_->dead()) throw gone();
  ::Display* d = x_->get();
  TextRun run;
  auto map = keyboardMap();
  if (!map) throw tolvinError(8, "The keyboard's map cannot be read, so nothing was typed.");
  run.map = std::move(*map);
  if (run.map.perCode >= 2) run.spare = run.map.spareKeycodes();

  ::Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int state = 0;
  xlib().XQueryPointer(d, x_->root(), &root, &child, &rx, &ry, &wx, &wy, &state);
  // The keyboard's own keys type the right characters only in the state they are listed for:
  // with Shift held, AltGr down or another group chosen by the person, every character is
  // typed on a lent keycode, whose one symbol Shift, AltGr and groups leave alone. Caps Lock,
  // which applications apply to any key or symbol that types a letter, is unlocked for the
  // text and locked again at its end.
  const auto plan = [&](unsigned int mods) {
    const bool plain = (mods & (ShiftMask | LockMask | Mod5Mask)) == 0 && ((mods >> 13) & 3) == 0;
    run.strokes.clear();
    run.pending.clear();
    run.shiftCode = 0;
    if (plain) {
      run.strokes = keyStrokes(run.map);
      if (const auto shift = run.strokes.find(XK_Shift_L); shift != run.strokes.end()) {
        run.shiftCode = shift->second.keycode;
      }
      if (run.shiftCode == 0) {
        std::erase_if(run.strokes, [](const auto& s) { return s.second.shift; });
      }
    }
    for (const std::uint32_t keysym : keysymsTyping(utf8)) {
      if (run.strokes.count(keysym) == 0) run.pending.push_back(keysym);
    }
    // What nothing can type is refused before anything is typed.
    if (!run.pending.empty() && run.spare.empty()) {
      std::set<std::uint32_t> own;
      for (const auto& [keysym, stroke] : run.strokes) own.insert(std::uint32_t(keysym));
      throw tolvinError(8, "This keyboard has no key for " +
                               describeCharacter(firstUntypable(utf8, own).value_or(U'?')) +
                               " and no free key to give it, so nothing was typed.");
    }
  };
  plan(state & ~unsigned(LockMask));
  if ((state & LockMask) != 0) {
    if (xlib().XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0) != False) {
      run.capsLocked = true;
      held_->capsUnlocked(true);
      xlib().XSync(d, False);
    } else {
      plan(state);
    }
  }
  text_ = std::move(run);
}

void X11Display::postText(std::string_view utf8) {
  if (!text_) beginText(utf8);
  for (const std::uint32_t keysym : keysymsTyping(utf8)) typeKeysym(*text_, keysym);
  confirm();
}

void X11Display::typeKeysym(TextRun& run, Keysym keysym) {
  ::Display* d = x_->get();
  if (const auto stroke = run.strokes.find(keysym); stroke != run.strokes.end()) {
    held_->tap([&] {
      if (stroke->second.shift) xlib().XTestFakeKeyEvent(d, run.shiftCode, True, CurrentTime);
      xlib().XTestFakeKeyEvent(d, stroke->second.keycode, True, CurrentTime);
      xlib().XTestFakeKeyEvent(d, stroke->second.keycode, False, CurrentTime);
      if (stroke->second.shift) xlib().XTestFakeKeyEvent(d, run.shiftCode, False, CurrentTime);
    });
    return;
  }
  if (run.lent.count(keysym) == 0) lend(run, keysym);
  const int code = run.lent.at(keysym);
  held_->tap([&] {
    xlib().XTestFakeKeyEvent(d, code, True, CurrentTime);
    xlib().XTestFakeKeyEvent(d, code, False, CurrentTime);
  });
  ++run.typed;
}

void X11Display::lend(TextRun& run, Keysym first) {
  // As many of the coming characters as there are spare keycodes, this one first, in one
  // mapping change: usually the whole text's.
  std::vector<Keysym> loan = nextLoan(run.pending, run.typed, run.spare.size());
  if (std::find(loan.begin(), loan.end(), first) == loan.end()) {
    if (loan.size() == run.spare.size()) loan.pop_back();
    loan.insert(loan.begin(), first);
  }
  const std::vector<int> codes = loanKeycodes(run.spare, loan.size());
  std::map<int, Keysym> byCode;
  for (std::size_t i = 0; i < codes.size(); ++i) byCode[codes[i]] = loan[i];
  int lo = codes.front(), hi = codes.back();
  if (!run.lent.empty()) {
    // The keycodes lent before are rebound only once their key events have been handled,
    // and given back in the same change.
    awaitKeysHandled();
    lo = std::min(lo, run.lentFirst);
    hi = std::max(hi, run.lentLast);
  }
  if (!rebindSpare(lo, hi, byCode, run.spare)) {
    if (x_->dead()) throw gone();
    throw tolvinError(8, "The keyboard's map could not be changed to type " +
                             describeKeysym(first) + "; the text was typed only up to it.");
  }
  run.lent.clear();
  for (const auto& [code, keysym] : byCode) run.lent[keysym] = code;
  run.lentFirst = lo;
  run.lentLast = hi;
}

// Through XKB, which sends the keys in between as the server has them: the core protocol's
// round trip would lose their groups and levels (a French or a second layout's keys come back
// changed), and the server would then describe the map in another shape.
bool X11Display::rebindSpare(int first, int last, const std::map<int, Keysym>& lent,
                             const std::vector<int>& spare, LentShape shape) {
  ::Display* d = x_->get();
  const std::unique_ptr<XkbDescRec, KeyboardDeleter> xkb(
      xlib().XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask, XkbUseCoreKbd));
  if (!xkb) return false;
  XkbMapChangesRec changes{};
  for (const auto& [code, keysym] : spareBindings(first, last, lent, spare)) {
    // One group. For a character, one level: Shift, Caps Lock and the layout group leave it
    // alone. For a letter a key combination presses, a letter key's two: Shift makes the
    // capital there, as on the keyboard's own keys, where shortcuts with Shift look for it.
    const Keysym capital =
        shape == LentShape::kLetterKey && keysym >= 'a' && keysym <= 'z' ? keysym - ('a' - 'A') : 0;
    int types[XkbNumKbdGroups] = {capital != 0 ? XkbAlphabeticIndex : XkbOneLevelIndex};
    if (xlib().XkbChangeTypesOfKey(xkb.get(), code, keysym != 0 ? 1 : 0, XkbGroup1Mask, types,
                                   &changes) != Success) {
      return false;
    }
    if (keysym != 0) XkbKeySymsPtr(xkb.get(), code)[0] = KeySym(keysym);
    if (capital != 0) XkbKeySymsPtr(xkb.get(), code)[1] = KeySym(capital);
  }
  changes.changed = XkbKeySymsMask;
  changes.first_key_sym = KeyCode(first);
  changes.num_key_syms = (unsigned char)(last - first + 1);
  return x_->succeeds([&] { xlib().XkbChangeMap(d, xkb.get(), &changes); });
}

void X11Display::endText() {
  if (!text_) return;
  TextRun run = std::move(*text_);
  text_.reset();
  if (x_->dead()) return;
  if (!run.lent.empty()) {
    awaitKeysHandled();
    rebindSpare(run.lentFirst, run.lentLast, {}, run.spare);
  }
  // The key events carry the state they were made in, so Caps Lock can come back at once.
  if (run.capsLocked) {
    xlib().XkbLockModifiers(x_->get(), XkbUseCoreKbd, LockMask, LockMask);
    xlib().XSync(x_->get(), False);
    held_->capsUnlocked(false);
  }
}

// Applications look a key's symbol up when they handle its event, from the keyboard map as it
// is then. So a lent keycode changes only after the application has handled the events sent
// with it: the active window is pinged (_NET_WM_PING), and a client answers a ping after the
// events queued before it. A window that does not answer pings gets a fixed grace instead.
void X11Display::awaitKeysHandled() {
  xlib().XSync(x_->get(), False);
  if (!pingActiveWindow(std::chrono::seconds(1))) sleeper_.sleep(std::chrono::milliseconds(150));
}

bool X11Display::pingActiveWindow(std::chrono::milliseconds limit) {
  ::Display* d = x_->get();
  const auto active = x_->cardinals(x_->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (active.empty() || active[0] == 0) return false;
  const ::Window window = active[0];
  const Atom ping = x_->atom("_NET_WM_PING");
  const auto protocols = x_->cardinals(window, "WM_PROTOCOLS", XA_ATOM);
  if (std::find(protocols.begin(), protocols.end(), ping) == protocols.end()) return false;

  // The answer goes to the root window, to those that listen for its children's changes.
  xlib().XSelectInput(d, x_->root(), SubstructureNotifyMask);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = x_->atom("WM_PROTOCOLS");
  request.xclient.format = 32;
  request.xclient.data.l[0] = long(ping);
  request.xclient.data.l[1] = ++pings_;  // stands for the timestamp, to know the answer by
  request.xclient.data.l[2] = long(window);
  bool answered = false;
  if (x_->succeeds([&] { xlib().XSendEvent(d, window, False, NoEventMask, &request); })) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!answered && !x_->dead()) {
      while (!answered && xlib().XPending(d) > 0) {
        XEvent e;
        xlib().XNextEvent(d, &e);
        answered = e.type == ClientMessage && e.xclient.data.l[0] == long(ping) &&
                   e.xclient.data.l[1] == pings_ && e.xclient.data.l[2] == long(window);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (answered || left.count() <= 0) break;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      ::poll(&fd, 1, int(left.count()));
    }
  }
  xlib().XSelectInput(d, x_->root(), NoEventMask);
  // This connection reads no other events: drop what came meanwhile (mapping changes too).
  xlib().XSync(d, True);
  return answered;
}

void X11Display::postScroll(int verticalLines, int horizontalLines) {
  ::Display* d = x_->get();
  // Three lines make one wheel click: buttons 4 up, 5 down, 6 left, 7 right.
  const auto wheel = [&](int lines, unsigned int positive, unsigned int negative) {
    if (lines == 0) return;
    const unsigned int button = lines > 0 ? positive : negative;
    for (int k = std::max(1, std::abs(lines) / 3); k > 0; --k) {
      held_->tap([&] {
        xlib().XTestFakeButtonEvent(d, button, True, CurrentTime);
        xlib().XTestFakeButtonEvent(d, button, False, CurrentTime);
      });
    }
  };
  wheel(verticalLines, 4, 5);
  wheel(horizontalLines, 6, 7);
  confirm();
}

Point X11Display::pointer() {
  ::Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  xlib().XQueryPointer(x_->get(), x_->root(), &root, &child, &rx, &ry, &wx, &wy, &mask);
  // A dead connection answers nothing, and zeros are no place of the pointer's.
  if (x_->dead()) throw gone();
  return space().fromRoot(rx, ry);
}

PixelBox X11Display::primaryMonitor() {
  ::Display* d = x_->get();
  const int screen = DefaultScreen(d);
  const PixelBox whole{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
  if (x_->dead()) return whole;
  int eventBase = 0, errorBase = 0;
  if (!xlib().XRRQueryExtension(d, &eventBase, &errorBase)) return whole;
  // The monitors, which include those a person defines (xrandr --setmonitor).
  std::vector<MonitorBox> monitors;
  int count = 0;
  if (XRRMonitorInfo* list = xlib().XRRGetMonitors(d, x_->root(), True, &count)) {
    for (int i = 0; i < count; ++i) {
      monitors.push_back(
          {{list[i].x, list[i].y, list[i].width, list[i].height}, list[i].primary != 0});
    }
    xlib().XRRFreeMonitors(list);
  }
  if (const auto monitor = tolvin::primaryMonitor(monitors)) return *monitor;
  // Servers before RandR 1.5: the primary output, else the first one showing something.
  std::vector<MonitorBox> outputs;
  if (XRRScreenResources* res = xlib().XRRGetScreenResourcesCurrent(d, x_->root())) {
    const RROutput primary = xlib().XRRGetOutputPrimary(d, x_->root());
    for (int i = 0; i < res->noutput; ++i) {
      XRROutputInfo* out = xlib().XRRGetOutputInfo(d, res, res->outputs[i]);
      if (out != nullptr && out->crtc != 0 && out->connection == RR_Connected) {
        if (XRRCrtcInfo* crtc = xlib().XRRGetCrtcInfo(d, res, out->crtc)) {
          outputs.push_back({{crtc->x, crtc->y, int(crtc->width), int(crtc->height)},
                             res->outputs[i] == primary});
          xlib().XRRFreeCrtcInfo(crtc);
        }
      }
      if (out != nullptr) xlib().XRRFreeOutputInfo(out);
    }
    xlib().XRRFreeScreenResources(res);
  }
  return tolvin::primaryMonitor(outputs).value_or(whole);
}

std::optional<Rect> X11Display::frame() {
  if (x_->dead()) return std::nullopt;
  return space().frame();
}

std::optional<Rect> X11Display::visibleFrame() {
  if (x_->dead()) return std::nullopt;
  const ScreenSpace s = space();
  const auto area = x_->cardinals(x_->root(), "_NET_WORKAREA", XA_CARDINAL);
  if (area.size() < 4) return s.frame();
  // The first desktop's work area, within the monitor.
  return s.within({int(long(area[0])), int(long(area[1])), int(long(area[2])), int(long(area[3]))});
}

const Pixels* X11Display::grab() {
  if (x_->dead()) throw gone();
  const PixelBox whole = primaryMonitor();
  const PixelBox* box = &whole;
  ::Display* d = x_->get();
  const int screen = DefaultScreen(d);
  if (xlib().XShmQueryExtension(d)) {
    if (!shm_ || shm_->image->width != box->width || shm_->image->height != box->height) {
      shm_.reset();
      auto s = std::make_unique<SharedImage>();
      s->display = d;
      s->image.reset(xlib().XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen),
                                            ZPixmap, nullptr, &s->info, box->width, box->height));
      if (s->image) {
        s->info.shmid = shmget(IPC_PRIVATE, std::size_t(s->image->bytes_per_line) * box->height,
                               IPC_CREAT | 0600);
        if (s->info.shmid >= 0) {
          s->info.shmaddr = static_cast<char*>(shmat(s->info.shmid, nullptr, 0));
          // Marked for removal now: it goes away with its last user, even after a crash.
          shmctl(s->info.shmid, IPC_RMID, nullptr);
          if (s->info.shmaddr != reinterpret_cast<char*>(-1)) {
            s->image->data = s->info.shmaddr;
            s->info.readOnly = False;
            s->attached = x_->succeeds([&] { xlib().XShmAttach(d, &s->info); });
            if (s->attached) shm_ = std::move(s);
          }
        }
      }
    }
    if (shm_ && isBgrx(*shm_->image)) {
      if (x_->succeeds([&] {
            xlib().XShmGetImage(d, x_->root(), shm_->image.get(), box->x, box->y, AllPlanes);
          })) {
        // Read in place: the segment stays as it is until the next grab.
        const XImage& image = *shm_->image;
        pixels_ = Pixels{image.width,
                         image.height,
                         std::size_t(image.bytes_per_line),
                         {},
                         reinterpret_cast<const std::uint8_t*>(image.data)};
        return &pixels_;
      }
    }
  }
  ImagePtr image;
  x_->succeeds([&] {
    image.reset(xlib().XGetImage(d, x_->root(), box->x, box->y, unsigned(box->width),
                                 unsigned(box->height), AllPlanes, ZPixmap));
  });
  if (x_->dead()) throw gone();
  if (!image || !isBgrx(*image)) return nullptr;
  return copyPixels(*image, pixels_);
}

}  // namespace tolvin
