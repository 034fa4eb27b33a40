#include "platform/linux/display_x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/sleeper.h"

namespace tolvin {
namespace {

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// Points to whole pixels; none for values no screen has.
std::optional<int> toPixels(double points, double factor) {
  const double v = std::round(points * factor);
  if (!std::isfinite(v)) return std::nullopt;
  return int(std::clamp(v, -32768.0, 32767.0));
}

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

X11Display::X11Display(std::shared_ptr<XConnection> connection, Sleeper& sleeper)
    : x_(std::move(connection)), sleeper_(sleeper), factor_(desktopScaleFactor()) {}

X11Display::~X11Display() = default;

void X11Display::pressModifiers(std::uint64_t flags, bool down) {
  const std::pair<std::uint64_t, KeySym> modifiers[] = {{kShiftFlag, XK_Shift_L},
                                                        {kControlFlag, XK_Control_L},
                                                        {kOptionFlag, XK_Alt_L},
                                                        {kCommandFlag, XK_Super_L}};
  for (const auto& [flag, keysym] : modifiers) {
    if ((flags & flag) == 0) continue;
    const KeyCode code = xlib().XKeysymToKeycode(x_->get(), keysym);
    if (code != 0) xlib().XTestFakeKeyEvent(x_->get(), code, down ? True : False, CurrentTime);
  }
}

void X11Display::postMouse(const MouseEvent& e) {
  const auto px = toPixels(e.at.x, factor_);
  const auto py = toPixels(e.at.y, factor_);
  if (!px || !py) return;
  ::Display* d = x_->get();
  xlib().XTestFakeMotionEvent(d, -1, *px, *py, CurrentTime);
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
      xlib().XTestFakeButtonEvent(d, button, down ? True : False, CurrentTime);
      pressModifiers(e.flags, false);
      break;
    }
    case MouseEventType::kMoved:
    case MouseEventType::kLeftDragged:
      break;
  }
  xlib().XFlush(d);
}

void X11Display::postKey(const KeyEvent& e) {
  ::Display* d = x_->get();
  const KeyCode code = xlib().XKeysymToKeycode(d, KeySym(e.keysym));
  if (code == 0) return;
  if (e.down) pressModifiers(e.flags, true);
  xlib().XTestFakeKeyEvent(d, code, e.down ? True : False, CurrentTime);
  if (!e.down) pressModifiers(e.flags, false);
  xlib().XFlush(d);
}

KeyCode X11Display::bind(unsigned long keysym) {
  ::Display* d = x_->get();
  for (const auto& [code, sym] : bound_) {
    if (sym == keysym) return code;
  }
  if (!spareKnown_) {
    spareKnown_ = true;
    int low = 0, high = 0, perCode = 0;
    xlib().XDisplayKeycodes(d, &low, &high);
    KeySym* map = xlib().XGetKeyboardMapping(d, KeyCode(low), high - low + 1, &perCode);
    if (map == nullptr) return 0;
    for (int code = high; code >= low && spare_.size() < 48; --code) {
      const KeySym* syms = map + (code - low) * perCode;
      if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; })) {
        spare_.push_back(KeyCode(code));
      }
    }
    xlib().XFree(map);
  }
  if (spare_.empty()) return 0;
  // The least recently used spare keycode; rebinding it drops its earlier character.
  const KeyCode code = spare_.front();
  spare_.erase(spare_.begin());
  spare_.push_back(code);
  bound_.erase(std::remove_if(bound_.begin(), bound_.end(),
                              [code](const auto& b) { return b.first == code; }),
               bound_.end());
  KeySym both[2] = {KeySym(keysym), KeySym(keysym)};  // the same symbol with or without Shift
  xlib().XChangeKeyboardMapping(d, code, 2, both, 1);
  bound_.emplace_back(code, keysym);
  return code;
}

void X11Display::endText() {
  ::Display* d = x_->get();
  if (bound_.empty()) return;
  // Applications look a key's symbol up when they get to its event, perhaps a little later;
  // the borrowed keycodes stay bound that long.
  sleeper_.sleep(std::chrono::milliseconds(150));
  for (const auto& [code, sym] : bound_) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    xlib().XChangeKeyboardMapping(d, code, 2, none, 1);
  }
  bound_.clear();
  xlib().XSync(d, False);
}

void X11Display::postText(std::string_view utf8) {
  ::Display* d = x_->get();
  std::vector<KeyCode> presses;
  std::size_t i = 0;
  while (i < utf8.size()) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data() + i),
                         utf8proc_ssize_t(utf8.size() - i), &cp);
    if (n <= 0) {
      ++i;
      continue;
    }
    i += std::size_t(n);
    unsigned long keysym = 0;
    if (cp == '\n' || cp == '\r') {
      keysym = XK_Return;
    } else if (cp == '\t') {
      keysym = XK_Tab;
    } else if ((cp >= 0x20 && cp < 0x7f) || (cp >= 0xa0 && cp <= 0xff)) {
      keysym = static_cast<unsigned long>(cp);  // Latin-1 keysyms are the code points
    } else if (cp >= 0x100) {
      keysym = 0x01000000UL | static_cast<unsigned long>(cp);
    } else {
      continue;  // other control characters have no key
    }
    presses.push_back(bind(keysym));
  }
  // Every character of the piece is bound before the first press, so applications see the
  // mapping change once, ahead of the keys.
  xlib().XSync(d, False);
  for (const KeyCode code : presses) {
    if (code == 0) continue;
    xlib().XTestFakeKeyEvent(d, code, True, CurrentTime);
    xlib().XTestFakeKeyEvent(d, code, False, CurrentTime);
  }
  xlib().XSync(d, False);
}

void X11Display::postScroll(int verticalLines, int horizontalLines) {
  ::Display* d = x_->get();
  // Three lines make one wheel click: buttons 4 up, 5 down, 6 left, 7 right.
  const auto wheel = [d](int lines, unsigned int positive, unsigned int negative) {
    if (lines == 0) return;
    const unsigned int button = lines > 0 ? positive : negative;
    for (int k = std::max(1, std::abs(lines) / 3); k > 0; --k) {
      xlib().XTestFakeButtonEvent(d, button, True, CurrentTime);
      xlib().XTestFakeButtonEvent(d, button, False, CurrentTime);
    }
  };
  wheel(verticalLines, 4, 5);
  wheel(horizontalLines, 6, 7);
  xlib().XFlush(d);
}

Point X11Display::pointer() {
  ::Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  xlib().XQueryPointer(x_->get(), x_->root(), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx / factor_, ry / factor_};
}

std::optional<X11Display::PixelBox> X11Display::primaryOutput() {
  ::Display* d = x_->get();
  int eventBase = 0, errorBase = 0;
  if (xlib().XRRQueryExtension(d, &eventBase, &errorBase)) {
    XRRScreenResources* res = xlib().XRRGetScreenResourcesCurrent(d, x_->root());
    if (res != nullptr) {
      std::optional<PixelBox> box;
      const RROutput primary = xlib().XRRGetOutputPrimary(d, x_->root());
      // The primary output, else the first one showing something.
      for (int pass = 0; pass < 2 && !box; ++pass) {
        for (int i = 0; i < res->noutput && !box; ++i) {
          if (pass == 0 && res->outputs[i] != primary) continue;
          XRROutputInfo* out = xlib().XRRGetOutputInfo(d, res, res->outputs[i]);
          if (out != nullptr && out->crtc != 0 && out->connection == RR_Connected) {
            if (XRRCrtcInfo* crtc = xlib().XRRGetCrtcInfo(d, res, out->crtc)) {
              if (crtc->width > 0 && crtc->height > 0) {
                box = PixelBox{crtc->x, crtc->y, int(crtc->width), int(crtc->height)};
              }
              xlib().XRRFreeCrtcInfo(crtc);
            }
          }
          if (out != nullptr) xlib().XRRFreeOutputInfo(out);
        }
      }
      xlib().XRRFreeScreenResources(res);
      if (box) return box;
    }
  }
  const int screen = DefaultScreen(d);
  return PixelBox{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
}

std::optional<Rect> X11Display::frame() {
  const auto box = primaryOutput();
  if (!box) return std::nullopt;
  return Rect{box->x / factor_, box->y / factor_, box->width / factor_, box->height / factor_};
}

std::optional<Rect> X11Display::visibleFrame() {
  const auto box = primaryOutput();
  if (!box) return std::nullopt;
  double left = box->x, top = box->y, right = box->x + box->width, bottom = box->y + box->height;
  const auto area = x_->cardinals(x_->root(), "_NET_WORKAREA", XA_CARDINAL);
  if (area.size() >= 4) {  // the first desktop's work area, within the output
    left = std::max(left, double(long(area[0])));
    top = std::max(top, double(long(area[1])));
    right = std::min(right, double(long(area[0]) + long(area[2])));
    bottom = std::min(bottom, double(long(area[1]) + long(area[3])));
  }
  if (right <= left || bottom <= top) return frame();
  return Rect{left / factor_, top / factor_, (right - left) / factor_, (bottom - top) / factor_};
}

const Pixels* X11Display::grab() {
  const auto box = primaryOutput();
  if (!box) return nullptr;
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
  if (!image || !isBgrx(*image)) return nullptr;
  return copyPixels(*image, pixels_);
}

}  // namespace tolvin
