/*
 * Tells which applications run on an X11 desktop, brings them forward and launches new ones, by
 * reading window properties and sending client messages to the root window. Listing, the frontmost
 * lookup and activation go through appOf, so they agree on the key that groups an application's
 * windows. A launch takes a server time stamp, builds a startup id from it and keeps that id with
 * the pid in launched_; bringLaunchedForward later matches new windows against both. The time
 * stamp and the announcements share one helper window, made on first use. The last method launches
 * without any display.
 */
#include "platform/linux/workspace_x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gio/gdesktopappinfo.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/text.h"
#include "platform/startup_notification.h"

namespace tolvin {
namespace {

// The Name of an installed desktop entry "<id>.desktop", if there is one.
std::optional<std::string> desktopEntryName(const std::string& id) {
  // Without this an empty id would be looked up as an entry called just ".desktop".
  if (id.empty()) return std::nullopt;
  GDesktopAppInfo* info = g_desktop_app_info_new((id + ".desktop").c_str());
  if (info == nullptr) return std::nullopt;
  std::optional<std::string> name;
  if (const char* n = g_app_info_get_name(G_APP_INFO(info)); n != nullptr && *n != '\0') {
    // Copied because the string belongs to info, which is released below.
    name = n;
  }
  g_object_unref(info);
  return name;
}

}  // namespace

// The key is the GTK application id, else the window class; the name comes from the first desktop
// entry found. With no application id and class "Notes", "Notes.desktop" is tried, then
// "notes.desktop"; if only the second exists, the name is its Name while the key stays "Notes".
std::optional<X11Workspace::WindowApp> X11Workspace::appOf(unsigned long window) {
  ::Display* d = x_->get();
  std::string appId = x_->text(window, "_GTK_APPLICATION_ID").value_or("");
  std::string resName, resClass;
  XClassHint hint{};
  if (xlib().XGetClassHint(d, window, &hint) != 0) {
    if (hint.res_name != nullptr) resName = hint.res_name;
    if (hint.res_class != nullptr) resClass = hint.res_class;
    // Xlib allocates both strings for the caller, so they are freed once copied.
    if (hint.res_name != nullptr) xlib().XFree(hint.res_name);
    if (hint.res_class != nullptr) xlib().XFree(hint.res_class);
  }
  if (appId.empty() && resClass.empty() && resName.empty()) return std::nullopt;

  std::optional<std::string> name = desktopEntryName(appId);
  if (!name) name = desktopEntryName(resClass);
  if (!name) name = desktopEntryName(toLower(resClass));
  if (!name) name = desktopEntryName(resName);
  WindowApp app{!appId.empty() ? appId : resClass, name.value_or(resClass), true};

  // Docks, desktops, panels and windows kept off the task list are not applications.
  const Atom normal = x_->atom("_NET_WM_WINDOW_TYPE_NORMAL");
  const Atom dialog = x_->atom("_NET_WM_WINDOW_TYPE_DIALOG");
  const auto types = x_->cardinals(window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  // Only the first type counts, as a window lists its types in order of preference. A window that
  // sets none stays regular.
  if (!types.empty() && types[0] != normal && types[0] != dialog) app.regular = false;
  const auto states = x_->cardinals(window, "_NET_WM_STATE", XA_ATOM);
  const Atom skip = x_->atom("_NET_WM_STATE_SKIP_TASKBAR");
  if (std::find(states.begin(), states.end(), skip) != states.end()) app.regular = false;
  return app;
}

// keys and apps grow together, so a key's position is also its application's index.
std::vector<RunningApp> X11Workspace::runningApplications() {
  std::vector<std::string> keys;
  std::vector<RunningApp> apps;
  for (const unsigned long window : x_->cardinals(x_->root(), "_NET_CLIENT_LIST", XA_WINDOW)) {
    const auto app = appOf(window);
    if (!app) continue;
    const auto seen = std::find(keys.begin(), keys.end(), app->key);
    if (seen == keys.end()) {
      keys.push_back(app->key);
      apps.push_back({app->name, app->regular, app->key});
    } else {
      // One regular window is enough: a dock (false) followed by a normal window (true) under the
      // same key gives true.
      apps[std::size_t(seen - keys.begin())].regular |= app->regular;
    }
  }
  return apps;
}

std::optional<std::string> X11Workspace::frontmostName() {
  const auto active = x_->cardinals(x_->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // A window manager may report "no active window" as id 0 instead of removing the property.
  if (active.empty() || active[0] == 0) return std::nullopt;
  const auto app = appOf(active[0]);
  if (!app) return std::nullopt;
  return app->name;
}

X11Workspace::~X11Workspace() {
  if (own_ != 0 && !x_->dead()) xlib().XDestroyWindow(x_->get(), own_);
}

void X11Workspace::activate(const RunningApp& app) {
  // Bottom to top, so the windows keep their order among themselves and the one the person
  // used last ends up in front with the focus.
  auto windows = x_->cardinals(x_->root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (windows.empty()) windows = x_->cardinals(x_->root(), "_NET_CLIENT_LIST", XA_WINDOW);
  std::vector<unsigned long> own;
  for (const unsigned long window : windows) {
    const auto owner = appOf(window);
    // An application's docks and off-taskbar windows share its key but are not raised with it.
    if (owner && owner->key == app.id && owner->regular) own.push_back(window);
  }
  activateWindows(own);
}

void X11Workspace::activateWindows(const std::vector<unsigned long>& own) {
  if (own.empty()) return;
  ::Display* d = x_->get();
  const ::Window root = x_->root();
  const Atom minimised = x_->atom("_NET_WM_STATE_HIDDEN");
  const Atom activeWindow = x_->atom("_NET_ACTIVE_WINDOW");

  // Told when the window manager has acted, so the caller's first look usually finds the
  // application in front instead of waiting a whole interval for the next one.
  xlib().XSelectInput(d, root, PropertyChangeMask);
  for (const unsigned long window : own) {
    const auto states = x_->cardinals(window, "_NET_WM_STATE", XA_ATOM);
    // A client leaves the minimised (iconic) state by mapping its window again.
    if (std::find(states.begin(), states.end(), minimised) != states.end()) {
      xlib().XMapWindow(d, window);
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = activeWindow;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // asked for by a pager, as a person's choice, not an application's
    e.xclient.data.l[1] = CurrentTime;
    e.xclient.data.l[2] = 0;
    // Sent to the root with the substructure masks, which is how it reaches the window manager;
    // the window to activate is named inside the event.
    xlib().XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }
  // Requests sit in Xlib's buffer until flushed.
  xlib().XFlush(d);

  const auto inFront = [&] {
    const auto active = x_->cardinals(root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return !active.empty() && std::find(own.begin(), own.end(), active[0]) != own.end();
  };
  const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
  // The property is read before each wait, so a switch that has already happened costs no waiting,
  // and an event for some other window's activation only leads to another look.
  while (!x_->dead() && !inFront()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    bool changed = false;
    // The queue must be emptied before polling: the property reads may already have pulled events
    // off the socket, and poll sees only the socket.
    while (!changed && xlib().XPending(d) > 0) {
      XEvent e;
      xlib().XNextEvent(d, &e);
      changed = e.type == PropertyNotify && e.xproperty.atom == activeWindow;
    }
    if (changed) continue;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, int(left.count()));
  }
  // Ends the root subscription, so property changes don't pile up unread between activations.
  xlib().XSelectInput(d, root, NoEventMask);
  // This connection reads no other events: drop what came meanwhile.
  xlib().XSync(d, True);
}

std::optional<std::string> X11Workspace::launch(const std::string& name) {
  std::string id;
  std::string started;
  bool announced = false;
  LaunchHooks hooks;
  hooks.begin = [&](const StartupLaunch& launch, bool announce) {
    started = launchedName(launch);
    // The rising sequence number keeps ids apart even for launches of the same application at the
    // same server time.
    id = startupId("tolvin", ::getpid(), g_get_host_name(), launch.applicationId, ++sequence_,
                   serverTime());
    if (announce) {
      StartupLaunch told = launch;
      told.id = id;
      told.screen = DefaultScreen(x_->get());
      // Needs this->, since the bool parameter hides the method of the same name.
      this->announce(startupNewMessage(told));
      announced = true;
    }
    return id;
  };
  hooks.failed = [&](const std::string& failed) {
    // Withdraws the announcement, but only if one was sent, so the desktop doesn't go on showing a
    // launch that failed.
    if (announced) announce(startupRemoveMessage(failed));
  };
  const std::optional<int> pid = launchDesktopEntry(name, hooks);
  if (!pid) return std::nullopt;
  // Replaces the previous launch, so only the latest can be brought forward; a name that matches
  // nothing returns earlier and leaves the old one in place.
  launched_ = Launched{*pid, id};
  return started;
}

// Does not wait for a window: while none has appeared it changes nothing and can be called again.
// Once one is found, the flag makes later calls do nothing.
void X11Workspace::bringLaunchedForward() {
  if (!launched_ || launched_->forward) return;
  // Its windows: owned by its process, or marked with its startup id (on the window or, as
  // toolkits put it, on the window's client leader).
  const auto marked = [&](unsigned long window) {
    // An empty id would otherwise equal a property that is present but empty.
    if (launched_->startupId.empty()) return false;
    if (x_->text(window, "_NET_STARTUP_ID") == launched_->startupId) return true;
    const auto leader = x_->cardinals(window, "WM_CLIENT_LEADER", XA_WINDOW);
    return !leader.empty() && x_->text(leader[0], "_NET_STARTUP_ID") == launched_->startupId;
  };
  std::vector<unsigned long> own;
  for (const unsigned long window :
       x_->cardinals(x_->root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) {
    const auto pid = x_->cardinals(window, "_NET_WM_PID", XA_CARDINAL);
    // A pid of 0 or less matches no window, leaving the startup id to decide.
    const bool byPid = launched_->pid > 0 && !pid.empty() && int(pid[0]) == launched_->pid;
    if (byPid || marked(window)) own.push_back(window);
  }
  if (own.empty()) return;  // not there yet
  launched_->forward = true;
  activateWindows(own);
}

unsigned long X11Workspace::ownWindow() {
  if (own_ == 0) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    // An InputOnly window must have border width and depth 0. Property events are selected at
    // creation, so serverTime can't miss the one it causes.
    own_ = xlib().XCreateWindow(x_->get(), x_->root(), -1, -1, 1, 1, 0, 0, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
  }
  return own_;
}

unsigned long X11Workspace::serverTime() {
  ::Display* d = x_->get();
  const ::Window window = ownWindow();
  // A property change is stamped with the server's time: an empty append changes nothing.
  const Atom stamp = x_->atom("_TOLVIN_TIME_STAMP");
  xlib().XChangeProperty(d, window, stamp, stamp, 8, PropModeAppend, nullptr, 0);
  xlib().XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
  while (!x_->dead()) {
    XEvent e;
    // Takes only this window's events and leaves others queued.
    while (xlib().XCheckWindowEvent(d, window, PropertyChangeMask, &e) != 0) {
      if (e.xproperty.atom == stamp) return e.xproperty.time;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, int(left.count()));
  }
  // Reached when the connection dies or no stamp comes within kActivationWait; the id is then
  // built with CurrentTime, which is 0.
  return CurrentTime;
}

// Receivers join the pieces by sender window, and the first piece's message type marks a new
// message. Each piece must fit the event's 20 data bytes; the event starts zeroed, so a 5-byte
// piece is followed by 15 zero bytes, which end the text.
void X11Workspace::announce(const std::string& message) {
  ::Display* d = x_->get();
  const Atom begin = x_->atom("_NET_STARTUP_INFO_BEGIN");
  const Atom more = x_->atom("_NET_STARTUP_INFO");
  bool first = true;
  for (const auto& piece : startupMessagePieces(message)) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = ownWindow();  // who sends it
    e.xclient.message_type = first ? begin : more;
    e.xclient.format = 8;
    std::copy(piece.begin(), piece.end(), e.xclient.data.b);
    xlib().XSendEvent(d, x_->root(), False, PropertyChangeMask, &e);
    first = false;
  }
  xlib().XFlush(d);
}

std::optional<std::string> NoWorkspace::launch(const std::string& name) {
  std::string started;
  LaunchHooks hooks;
  hooks.begin = [&](const StartupLaunch& launch, bool) {
    started = launchedName(launch);
    return std::string();  // nothing to announce it on
  };
  if (!launchDesktopEntry(name, hooks)) return std::nullopt;
  return started;
}

}  // namespace tolvin
