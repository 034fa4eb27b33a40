/*
 * Gives callers display, workspace and permission objects that exist from construction on but
 * reach the X server only when used. Each forwarded call goes through parts(), which returns the
 * current Parts or builds a new set around one XConnection. Permission checks go through
 * liveParts() instead, which asks the server first, so a lost connection is replaced at the check.
 * mutex_ guards which set is current.
 */
#include "platform/linux/x11_desktop.h"

#include <cstdlib>
#include <optional>

#include "platform/display_errors.h"
#include "platform/linux/display_x11.h"
#include "platform/linux/workspace_x11.h"

namespace tolvin {

struct X11Desktop::Parts {
  std::shared_ptr<XConnection> connection;  // none when no display opened
  std::shared_ptr<XHeldInput> held;         // what the display holds down
  std::unique_ptr<Display> display;
  std::unique_ptr<Workspace> workspace;
  bool input = false;            // the display has XTEST
  std::optional<Error> missing;  // why there is no connection
};

namespace {

// Why no display opened: none answers where DISPLAY points, or DISPLAY names none.
Error missingDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return noDisplayNamed();
  return displayGone(std::string("no X server answers at ") + name);
}

}  // namespace

class X11Desktop::DeferredDisplay final : public Display {
 public:
  explicit DeferredDisplay(X11Desktop& owner) : owner_(owner) {}
  void postMouse(const MouseEvent& event) override { real().postMouse(event); }
  void postKey(const KeyEvent& event) override { real().postKey(event); }
  void beginText(std::string_view utf8) override { real().beginText(utf8); }
  void postText(std::string_view utf8) override { real().postText(utf8); }
  void endText() override { real().endText(); }
  void postScroll(int verticalLines, int horizontalLines) override {
    real().postScroll(verticalLines, horizontalLines);
  }
  Point pointer() override { return real().pointer(); }
  std::optional<Rect> frame() override { return real().frame(); }
  std::optional<Rect> visibleFrame() override { return real().visibleFrame(); }
  const Pixels* grab() override { return real().grab(); }
  void releaseGrab() override { real().releaseGrab(); }

 private:
  // Looked up on every call, so a reference from display() outlives a reopening. This path reads
  // only the dead flag and makes no round trip of its own.
  Display& real() { return *owner_.parts().display; }
  X11Desktop& owner_;
};

class X11Desktop::DeferredWorkspace final : public Workspace {
 public:
  explicit DeferredWorkspace(X11Desktop& owner) : owner_(owner) {}
  std::vector<RunningApp> runningApplications() override { return real().runningApplications(); }
  std::optional<std::string> frontmostName() override { return real().frontmostName(); }
  void activate(const RunningApp& app) override { real().activate(app); }
  std::optional<std::string> launch(const std::string& name) override {
    return real().launch(name);
  }
  void bringLaunchedForward() override { real().bringLaunchedForward(); }

 private:
  Workspace& real() { return *owner_.parts().workspace; }
  X11Desktop& owner_;
};

class X11Desktop::LivePermissions final : public Permissions {
 public:
  explicit LivePermissions(X11Desktop& owner) : owner_(owner) {}
  // Without a display both answers are false: connection is null and input keeps its default.
  bool hasScreenAccess() override { return owner_.liveParts().connection != nullptr; }
  bool hasInputAccess() override { return owner_.liveParts().input; }

 private:
  X11Desktop& owner_;
};

class X11Desktop::ActionPermissions final : public Permissions {
 public:
  explicit ActionPermissions(X11Desktop& owner) : owner_(owner) {}
  bool hasScreenAccess() override { return present().connection != nullptr; }
  bool hasInputAccess() override { return present().input; }

 private:
  // No display is no permission missing: the action fails saying that the display is gone.
  Parts& present() {
    // This may itself reopen the display, so the error is thrown only when that attempt found none
    // either.
    Parts& p = owner_.liveParts();
    if (!p.connection && p.missing) throw *p.missing;
    return p;
  }
  X11Desktop& owner_;
};

// The wrappers only store the reference to this object; parts_ stays null until one of them is
// used.
X11Desktop::X11Desktop(Sleeper& sleeper)
    : sleeper_(sleeper),
      display_(std::make_unique<DeferredDisplay>(*this)),
      workspace_(std::make_unique<DeferredWorkspace>(*this)),
      permissions_(std::make_unique<LivePermissions>(*this)),
      actionPermissions_(std::make_unique<ActionPermissions>(*this)) {}

// Defined here because deleting a Parts needs its full definition.
X11Desktop::~X11Desktop() = default;

X11Desktop::Parts& X11Desktop::liveParts() {
  Parts& p = parts();
  // A failed round trip sets the dead flag, which makes the second parts() reopen. Without a
  // connection there is nothing to ask: the first parts() has just tried to open one.
  return p.connection && !p.connection->alive() ? parts() : p;
}

X11Desktop::Parts& X11Desktop::parts() {
  // Held through the opening, so two threads cannot each build a set.
  std::lock_guard lock(mutex_);
  if (parts_ && parts_->connection && !parts_->connection->dead()) return *parts_;
  auto made = std::make_unique<Parts>();
  if (auto x = XConnection::open()) {
    int event = 0, error = 0, major = 0, minor = 0;
    made->input = xlib().XTestQueryExtension(x->get(), &event, &error, &major, &minor) != 0;
    made->held = std::make_shared<XHeldInput>(x->name());
    made->display = std::make_unique<X11Display>(x, sleeper_, made->held);
    made->workspace = std::make_unique<X11Workspace>(x);
    // Moved last, since the lines before still need x.
    made->connection = std::move(x);
  } else if (parts_ && !parts_->connection) {
    // Returning early also leaves retired_ alone: after connection A is lost, the first failed
    // opening retires A, further failures keep it, and only a successful opening of B drops it.
    return *parts_;  // still no display: the stand-ins stay
  } else {
    made->missing = missingDisplay();
    made->display = std::make_unique<NoDisplay>(*made->missing);
    made->workspace = std::make_unique<NoWorkspace>();
  }
  // Assigning here destroys the set retired before; the first time, parts_ is null and nothing is
  // retired.
  retired_ = std::move(parts_);
  parts_ = std::move(made);
  return *parts_;
}

void X11Desktop::letGoOfHeldInput() {
  // Copied under the lock but used after it: letGo() can wait about a second, and the copy keeps
  // the record alive if the parts are replaced meanwhile.
  std::shared_ptr<XHeldInput> held;
  {
    std::lock_guard lock(mutex_);
    if (parts_) held = parts_->held;
  }
  if (held) held->letGo();
}

bool X11Desktop::opened() const {
  // Stays true once set, as parts() empties parts_ only under the lock in which it refills it.
  std::lock_guard lock(mutex_);
  return parts_ != nullptr;
}

}  // namespace tolvin
