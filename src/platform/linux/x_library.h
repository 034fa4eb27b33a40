#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

namespace tolvin {

// Xlib and the extensions Tolvin uses, loaded when the display is first needed: a process that
// never acts on the screen (an idle agent, `tolvin pair`) maps none of them. Members carry the
// names of the functions they point to.
struct XLibrary {
  // Xlib
  decltype(&::XOpenDisplay) XOpenDisplay;
  decltype(&::XCloseDisplay) XCloseDisplay;
  decltype(&::XSetErrorHandler) XSetErrorHandler;
  decltype(&::XSetIOErrorHandler) XSetIOErrorHandler;
  // libX11 1.7 and later; without it a lost connection ends the process.
  decltype(&::XSetIOErrorExitHandler) XSetIOErrorExitHandler;
  decltype(&::XSync) XSync;
  decltype(&::XFlush) XFlush;
  decltype(&::XFree) XFree;
  decltype(&::XInternAtom) XInternAtom;
  decltype(&::XGetWindowProperty) XGetWindowProperty;
  decltype(&::XGetClassHint) XGetClassHint;
  decltype(&::XQueryPointer) XQueryPointer;
  decltype(&::XkbLockModifiers) XkbLockModifiers;
  decltype(&::XkbGetState) XkbGetState;
  decltype(&::XkbGetMap) XkbGetMap;
  decltype(&::XkbChangeMap) XkbChangeMap;
  decltype(&::XkbChangeTypesOfKey) XkbChangeTypesOfKey;
  decltype(&::XkbFreeKeyboard) XkbFreeKeyboard;
  decltype(&::XGetImage) XGetImage;
  decltype(&::XDisplayKeycodes) XDisplayKeycodes;
  decltype(&::XGetKeyboardMapping) XGetKeyboardMapping;
  decltype(&::XChangeKeyboardMapping) XChangeKeyboardMapping;
  decltype(&::XKeysymToKeycode) XKeysymToKeycode;
  decltype(&::XSelectInput) XSelectInput;
  decltype(&::XSendEvent) XSendEvent;
  decltype(&::XMapWindow) XMapWindow;
  decltype(&::XPending) XPending;
  decltype(&::XNextEvent) XNextEvent;
  decltype(&::XCheckWindowEvent) XCheckWindowEvent;
  decltype(&::XCreateWindow) XCreateWindow;
  decltype(&::XDestroyWindow) XDestroyWindow;
  decltype(&::XChangeProperty) XChangeProperty;
  // MIT-SHM (libXext)
  decltype(&::XShmQueryExtension) XShmQueryExtension;
  decltype(&::XShmCreateImage) XShmCreateImage;
  decltype(&::XShmAttach) XShmAttach;
  decltype(&::XShmDetach) XShmDetach;
  decltype(&::XShmGetImage) XShmGetImage;
  // XTEST
  decltype(&::XTestQueryExtension) XTestQueryExtension;
  decltype(&::XTestFakeKeyEvent) XTestFakeKeyEvent;
  decltype(&::XTestFakeButtonEvent) XTestFakeButtonEvent;
  decltype(&::XTestFakeMotionEvent) XTestFakeMotionEvent;
  // RandR
  decltype(&::XRRQueryExtension) XRRQueryExtension;
  decltype(&::XRRGetScreenResourcesCurrent) XRRGetScreenResourcesCurrent;
  decltype(&::XRRGetOutputPrimary) XRRGetOutputPrimary;
  decltype(&::XRRGetOutputInfo) XRRGetOutputInfo;
  decltype(&::XRRGetCrtcInfo) XRRGetCrtcInfo;
  decltype(&::XRRFreeScreenResources) XRRFreeScreenResources;
  decltype(&::XRRFreeOutputInfo) XRRFreeOutputInfo;
  decltype(&::XRRFreeCrtcInfo) XRRFreeCrtcInfo;
  decltype(&::XRRGetMonitors) XRRGetMonitors;
  decltype(&::XRRFreeMonitors) XRRFreeMonitors;
};

// Loads the libraries once; none when one of them or a function is missing.
const XLibrary* loadXLibrary();
// The loaded libraries; only once loadXLibrary() has returned them (an X connection exists).
const XLibrary& xlib();

}  // namespace tolvin
