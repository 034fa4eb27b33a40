#pragma once

// The window manager's side of _NET_WM_PING, for tests: the top-level windows a process shows,
// and whether one of them answers a ping in time, as a window manager checks before it offers
// to kill an application that stopped responding.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvin::testing {

class WindowManagerPing {
 public:
  explicit WindowManagerPing(const std::string& display)
      : x_(XOpenDisplay(display.c_str()), XCloseDisplay) {
    if (!x_) return;
    // Windows come and go while they are looked at: a window gone between the listing and the
    // look is skipped, not the end of the test process (Xlib's default handler exits).
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    // A ping's answer goes to the root window, for whoever watches its children.
    XSelectInput(x_.get(), DefaultRootWindow(x_.get()), SubstructureNotifyMask);
  }
  bool open() const { return x_ != nullptr; }

  // The mapped top-level windows whose _NET_WM_PID is `pid` and that take pings.
  std::vector<Window> pingableWindowsOf(pid_t pid) {
    std::vector<Window> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x_.get(), DefaultRootWindow(x_.get()), &root, &parent, &children, &count)) {
      return found;
    }
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(x_.get(), children[i], &attributes) ||
          attributes.map_state != IsViewable) {
        continue;
      }
      if (windowPid(children[i]) == pid && takesPings(children[i])) found.push_back(children[i]);
    }
    if (children) XFree(children);
    return found;
  }

  // Sends a ping to `window` and waits up to `limit` for its answer.
  bool answers(Window window, std::chrono::milliseconds limit) {
    return answerTime(window, limit).has_value();
  }

  // Sends a ping to `window`: how long its answer took to come, none within `limit`. Wakes
  // as the answer arrives, so the time is the window's, not a polling interval's.
  std::optional<std::chrono::microseconds> answerTime(Window window,
                                                      std::chrono::milliseconds limit) {
    const Atom protocols = XInternAtom(x_.get(), "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(x_.get(), "_NET_WM_PING", False);
    const long stamp = ++serial_;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(ping);
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = long(window);
    const auto sent = std::chrono::steady_clock::now();
    XSendEvent(x_.get(), window, False, NoEventMask, &event);
    XFlush(x_.get());
    const auto deadline = sent + limit;
    for (auto now = sent; now < deadline; now = std::chrono::steady_clock::now()) {
      while (XPending(x_.get()) > 0) {
        XEvent answer;
        XNextEvent(x_.get(), &answer);
        if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
            Atom(answer.xclient.data.l[0]) == ping && answer.xclient.data.l[1] == stamp &&
            Window(answer.xclient.data.l[2]) == window) {
          return std::chrono::duration_cast<std::chrono::microseconds>(
              std::chrono::steady_clock::now() - sent);
        }
      }
      // Waiting on another process: until the X server sends something, or the deadline.
      pollfd readable = {.fd = ConnectionNumber(x_.get()), .events = POLLIN, .revents = 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      ::poll(&readable, 1, int(left.count()));
    }
    return std::nullopt;
  }

 private:
  long windowPid(Window window) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(x_.get(), window, XInternAtom(x_.get(), "_NET_WM_PID", False), 0, 1,
                           False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data != nullptr) {
      if (items == 1) pid = *reinterpret_cast<long*>(data);
      XFree(data);
    }
    return pid;
  }
  bool takesPings(Window window) {
    Atom* atoms = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(x_.get(), window, &atoms, &count)) {
      const Atom ping = XInternAtom(x_.get(), "_NET_WM_PING", False);
      for (int i = 0; i < count; ++i) found = found || atoms[i] == ping;
      XFree(atoms);
    }
    return found;
  }

  std::unique_ptr<::Display, int (*)(::Display*)> x_;
  long serial_ = 0;
};

}  // namespace tolvin::testing
