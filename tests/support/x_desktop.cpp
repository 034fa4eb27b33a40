/*
 * Shapes a private X server as a test asks and puts openbox on it. The constructor works in a
 * fixed order over one Xlib connection: monitors, keyboard layout, locked group and Caps Lock,
 * then the window manager, whose arrival it polls for on the root window. That connection closes
 * when the constructor ends, while the server and openbox live on in the object.
 */
#include "support/x_desktop.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tolvin::testing {
namespace {

using namespace std::chrono_literals;

struct DisplayCloser {
  void operator()(::Display* d) const { XCloseDisplay(d); }
};

// Defines the monitors as `xrandr --setmonitor NAME GEOMETRY OUTPUT` does: the first one with
// the screen's output (which then has no monitor of its own), the others with none.
void defineMonitors(::Display* d, const std::vector<XMonitor>& monitors) {
  const ::Window root = DefaultRootWindow(d);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(d, root);
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const XMonitor& m = monitors[i];
    XRRMonitorInfo* info = XRRAllocateMonitor(d, 1);
    const std::string name = "TOLVIN-" + std::to_string(i + 1);
    info->name = XInternAtom(d, name.c_str(), False);
    info->primary = m.primary;
    info->x = m.x, info->y = m.y, info->width = m.width, info->height = m.height;
    // Millimetres at 4 pixels each: 1920x1080 becomes 480x270, about 100 dpi.
    info->mwidth = m.width / 4, info->mheight = m.height / 4;
    info->noutput = 0;
    if (i == 0 && resources != nullptr && resources->noutput > 0) {
      info->noutput = 1;
      info->outputs[0] = resources->outputs[0];
    }
    XRRSetMonitor(d, root, info);
    XRRFreeMonitors(info);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
}

// Waits for the program; running past 20 s counts as a failure, like a non-zero status.
void run(const std::string& program, const std::vector<std::string>& args) {
  const auto status = Subprocess::spawn({.executable = program, .args = args})->waitFor(20s);
  if (!status || status->code != 0) throw std::runtime_error(program + " failed");
}

}  // namespace

XDesktop::XDesktop(const XDesktopShape& shape) : server_(std::nullopt, shape.screen) {
  // Without a server the object is still made: display() is empty, primary_ is all zeros and no
  // window manager runs.
  if (server_.number() < 0) return;
  std::unique_ptr<::Display, DisplayCloser> d(XOpenDisplay(display().c_str()));
  if (!d) throw std::runtime_error("the private X server does not open");
  defineMonitors(d.get(), shape.monitors);
  primary_ = {0, 0, DisplayWidth(d.get(), 0), DisplayHeight(d.get(), 0), true};
  for (const XMonitor& m : shape.monitors) {
    if (m.primary) primary_ = m;
  }
  // The layouts come before the group, which is an index into them: "us,de" with group 1 types
  // German.
  run("/usr/bin/setxkbmap", {"-display", display(), "-layout", shape.layouts});
  if (shape.group != 0) XkbLockGroup(d.get(), XkbUseCoreKbd, unsigned(shape.group));
  if (shape.capsLock) XkbLockModifiers(d.get(), XkbUseCoreKbd, LockMask, LockMask);
  // Openbox has a connection of its own, so the server must have handled these requests before it
  // starts.
  XSync(d.get(), False);
  // Started once the monitors are there: openbox reads them when it starts.
  windowManager_ = Subprocess::spawn({.executable = "/usr/bin/openbox",
                                      .args = {"--sm-disable"},
                                      .environment = environmentWith({{"DISPLAY", display()}})});
  const Atom check = XInternAtom(d.get(), "_NET_SUPPORTING_WM_CHECK", False);
  // 400 tries 50 ms apart give openbox about 20 s to set the property by which a window manager
  // announces itself.
  for (int i = 0; i < 400; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d.get(), DefaultRootWindow(d.get()), check, 0, 1, False, AnyPropertyType,
                       &type, &format, &count, &after, &data);
    if (data != nullptr) XFree(data);
    if (count > 0) return;
    std::this_thread::sleep_for(50ms);  // another program's start, not a timed behaviour
  }
  throw std::runtime_error("openbox did not start");
}

// Runs before server_ is destroyed, so openbox is asked to end before its server is taken away.
XDesktop::~XDesktop() {
  if (windowManager_) {
    windowManager_->signal(SIGTERM);
    windowManager_->waitFor(10s);
  }
}

}  // namespace tolvin::testing
