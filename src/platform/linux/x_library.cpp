/*
 * Opens the X libraries at run time and fills a table of function pointers from them, all or
 * nothing but for one optional entry. The first call to loaded() does the work and its result,
 * failure included, is kept for the life of the process. xlib() does not check that result, so
 * loadXLibrary() must have returned non-null before it is called.
 */
#include "platform/linux/x_library.h"

#include <dlfcn.h>

#include <optional>

namespace tolvin {
namespace {

// Opens a library for good: Xlib keeps state (extensions, error handlers) that must outlive
// any connection, so it is never unloaded.
void* openLibrary(const char* soname) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the symbols out of global lookup, so they are reached through the handle.
  return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

// F is deduced from the table's member, so each pointer gets the type the X headers declare. A
// missing name leaves out null.
template <typename F>
bool find(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

std::optional<XLibrary> load() {
  void* x11 = openLibrary("libX11.so.6");
  void* xext = openLibrary("libXext.so.6");
  void* xtst = openLibrary("libXtst.so.6");
  void* xrandr = openLibrary("libXrandr.so.2");
  if (x11 == nullptr || xext == nullptr || xtst == nullptr || xrandr == nullptr) {
    return std::nullopt;
  }
  XLibrary l{};
// One word gives both the symbol and the member, so they cannot differ: TOLVIN_FIND(x11, XSync)
// becomes find(x11, "XSync", l.XSync).
#define TOLVIN_FIND(library, name) find(library, #name, l.name)
  // The chain stops at the first function not found, and the partly filled table is then discarded
  // below.
  const bool complete =
      TOLVIN_FIND(x11, XOpenDisplay) && TOLVIN_FIND(x11, XCloseDisplay) &&
      TOLVIN_FIND(x11, XSetErrorHandler) && TOLVIN_FIND(x11, XSync) && TOLVIN_FIND(x11, XFlush) &&
      TOLVIN_FIND(x11, XFree) && TOLVIN_FIND(x11, XInternAtom) &&
      TOLVIN_FIND(x11, XGetWindowProperty) && TOLVIN_FIND(x11, XGetClassHint) &&
      TOLVIN_FIND(x11, XQueryPointer) && TOLVIN_FIND(x11, XkbLockModifiers) &&
      TOLVIN_FIND(x11, XkbGetState) && TOLVIN_FIND(x11, XkbGetMap) &&
      TOLVIN_FIND(x11, XkbChangeMap) && TOLVIN_FIND(x11, XkbChangeTypesOfKey) &&
      TOLVIN_FIND(x11, XkbFreeKeyboard) && TOLVIN_FIND(x11, XGetImage) &&
      TOLVIN_FIND(x11, XDisplayKeycodes) && TOLVIN_FIND(x11, XGetKeyboardMapping) &&
      TOLVIN_FIND(x11, XChangeKeyboardMapping) && TOLVIN_FIND(x11, XKeysymToKeycode) &&
      TOLVIN_FIND(x11, XSetIOErrorHandler) && TOLVIN_FIND(x11, XSelectInput) &&
      TOLVIN_FIND(x11, XSendEvent) && TOLVIN_FIND(x11, XMapWindow) && TOLVIN_FIND(x11, XPending) &&
      TOLVIN_FIND(x11, XNextEvent) && TOLVIN_FIND(x11, XCheckWindowEvent) &&
      TOLVIN_FIND(x11, XCreateWindow) && TOLVIN_FIND(x11, XDestroyWindow) &&
      TOLVIN_FIND(x11, XChangeProperty) && TOLVIN_FIND(xext, XShmQueryExtension) &&
      TOLVIN_FIND(xext, XShmCreateImage) && TOLVIN_FIND(xext, XShmAttach) &&
      TOLVIN_FIND(xext, XShmDetach) && TOLVIN_FIND(xext, XShmGetImage) &&
      TOLVIN_FIND(xtst, XTestQueryExtension) && TOLVIN_FIND(xtst, XTestFakeKeyEvent) &&
      TOLVIN_FIND(xtst, XTestFakeButtonEvent) && TOLVIN_FIND(xtst, XTestFakeMotionEvent) &&
      TOLVIN_FIND(xrandr, XRRQueryExtension) && TOLVIN_FIND(xrandr, XRRGetScreenResourcesCurrent) &&
      TOLVIN_FIND(xrandr, XRRGetOutputPrimary) && TOLVIN_FIND(xrandr, XRRGetOutputInfo) &&
      TOLVIN_FIND(xrandr, XRRGetCrtcInfo) && TOLVIN_FIND(xrandr, XRRFreeScreenResources) &&
      TOLVIN_FIND(xrandr, XRRFreeOutputInfo) && TOLVIN_FIND(xrandr, XRRFreeCrtcInfo) &&
      TOLVIN_FIND(xrandr, XRRGetMonitors) && TOLVIN_FIND(xrandr, XRRFreeMonitors);
  // Left out of the chain so that its absence does not fail the load; XConnection::open() tests
  // the pointer for null before calling it.
  TOLVIN_FIND(x11, XSetIOErrorExitHandler);  // optional
#undef TOLVIN_FIND
  if (!complete) return std::nullopt;
  return l;
}

// A local static is initialised once even when threads race to it; the others wait for load() to
// finish.
const std::optional<XLibrary>& loaded() {
  static const std::optional<XLibrary> library = load();
  return library;
}

}  // namespace

const XLibrary* loadXLibrary() {
  return loaded() ? &*loaded() : nullptr;
}

const XLibrary& xlib() {
  return *loaded();
}

}  // namespace tolvin
