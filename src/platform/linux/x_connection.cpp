#include "platform/linux/x_connection.h"

#include <X11/Xatom.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

namespace tolvin {
namespace {

// Errors counted per connection; the default handler would end the process.
std::mutex errorMutex;
std::map<::Display*, unsigned long>& errorCounts() {
  static std::map<::Display*, unsigned long> counts;
  return counts;
}
XErrorHandler previousHandler = nullptr;
XIOErrorHandler previousIoHandler = nullptr;

int onXError(::Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(errorMutex);
    const auto it = errorCounts().find(display);
    if (it != errorCounts().end()) {
      ++it->second;
      return 0;
    }
  }
  return previousHandler != nullptr ? previousHandler(display, event) : 0;
}

// A lost connection of ours is expected (the server stops with the session); others, such as
// GTK's own, keep the handler they had.
int onXIoError(::Display* display) {
  {
    std::lock_guard lock(errorMutex);
    if (errorCounts().count(display) != 0) return 0;
  }
  return previousIoHandler != nullptr ? previousIoHandler(display) : 0;
}

// Called by Xlib after the I/O error handler, where it would otherwise end the process: returning
// leaves the connection dead, and Xlib fails every later request on it without blocking.
void onXIoErrorExit(::Display*, void* dead) {
  static_cast<std::atomic<bool>*>(dead)->store(true);
}

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p != nullptr) xlib().XFree(p);
  }
};

}  // namespace

std::shared_ptr<XConnection> XConnection::open(const char* name) {
  if (loadXLibrary() == nullptr) return nullptr;
  static std::once_flag installed;
  std::call_once(installed, [] {
    previousHandler = xlib().XSetErrorHandler(onXError);
    previousIoHandler = xlib().XSetIOErrorHandler(onXIoError);
  });
  ::Display* display = xlib().XOpenDisplay(name);
  if (display == nullptr) return nullptr;
  std::shared_ptr<XConnection> connection(new XConnection(display));
  if (xlib().XSetIOErrorExitHandler != nullptr) {
    xlib().XSetIOErrorExitHandler(display, onXIoErrorExit, connection->dead_.get());
  }
  {
    std::lock_guard lock(errorMutex);
    errorCounts()[display] = 0;
  }
  return connection;
}

XConnection::~XConnection() {
  // Closed once, dead or alive: on a dead connection Xlib only frees it and sends nothing.
  xlib().XCloseDisplay(display_);
  // Only now: Xlib may report errors while closing, and a later connection may get the same
  // address.
  std::lock_guard lock(errorMutex);
  errorCounts().erase(display_);
}

unsigned long XConnection::errors() const {
  std::lock_guard lock(errorMutex);
  return errorCounts()[display_];
}

std::vector<unsigned long> XConnection::cardinals(::Window window, const char* property,
                                                  Atom type) const {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  if (xlib().XGetWindowProperty(display_, window, atom(property), 0, 1 << 16, False, type,
                                &actualType, &format, &count, &after, &raw) != Success) {
    return {};
  }
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (format != 32 || data == nullptr) return {};
  const auto* items = reinterpret_cast<const unsigned long*>(data.get());
  return std::vector<unsigned long>(items, items + count);
}

std::optional<std::string> XConnection::text(::Window window, const char* property) const {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  if (xlib().XGetWindowProperty(display_, window, atom(property), 0, 1 << 16, False,
                                AnyPropertyType, &actualType, &format, &count, &after,
                                &raw) != Success) {
    return std::nullopt;
  }
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (format != 8 || data == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data.get()), count);
}

double desktopScaleFactor() {
  const char* scale = std::getenv("GDK_SCALE");
  const int value = scale != nullptr ? std::atoi(scale) : 1;
  return value >= 1 ? double(value) : 1.0;
}

}  // namespace tolvin
