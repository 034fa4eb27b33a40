/*
 * Lists, watches and activates a compositor's windows through the wlr foreign toplevel protocol. A
 * Connection has a reader thread that dispatches its events and updates the window list under one
 * mutex, while callers read the list, send requests or wait on a condition variable that the
 * reader notifies. WlrToplevels makes a Connection at the first call, waits for its startup to end
 * and replaces it once it is lost. ensureConnected and activate pass errors on; the other calls
 * turn them into an empty, zero or false answer.
 */
#include "platform/linux/wlr_toplevels.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/error.h"
#include "core/fd.h"
#include "platform/linux/wayland_connection.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace tolvin {
namespace {

constexpr const char* kWaylandDomain = "Wayland";
// The newest version of the list this code knows: version 3 adds parents, which it ignores.
constexpr std::uint32_t kManagerVersion = 3;
// A compositor that does not list its windows within this is taken as not answering.
constexpr auto kStartLimit = std::chrono::seconds(5);

using CallbackPtr = WaylandPtr<wl_callback, wl_callback_destroy>;
using SeatPtr = WaylandPtr<wl_seat, wl_seat_destroy>;
using ManagerPtr =
    WaylandPtr<zwlr_foreign_toplevel_manager_v1, zwlr_foreign_toplevel_manager_v1_destroy>;
using HandlePtr =
    WaylandPtr<zwlr_foreign_toplevel_handle_v1, zwlr_foreign_toplevel_handle_v1_destroy>;

Error waylandError(int code, std::string message) {
  return Error(kWaylandDomain, code, std::move(message));
}

// Why a connection that failed is over.
Error connectionLost(wl_display* display) {
  const int code = wl_display_get_error(display);
  return waylandError(code, code == EPROTO
                                ? "The Wayland compositor ended the connection (protocol error)."
                                : "The Wayland compositor has gone away.");
}

}  // namespace

class WlrToplevels::Connection {
 public:
  Connection();
  ~Connection();

  // Waits until the compositor has listed its windows; throws what it answered instead.
  void awaitStart();
  std::vector<Toplevel> list() const;
  std::uint64_t lastSerial() const;
  void ensureConnected() const;
  bool lost() const {
    const std::lock_guard lock(mutex_);
    return lost_.has_value();
  }
  void activate(const std::vector<std::uint64_t>& serials);
  bool waitFor(const std::function<bool(const std::vector<Toplevel>&)>& holds,
               std::chrono::milliseconds limit) const;

 private:
  // The listeners get a Window's address as their data, so each lives in its own allocation, which
  // stays put as windows_ grows; owner leads them to the mutex.
  struct Window {
    Connection* owner;
    HandlePtr handle;
    Toplevel pending;               // as the events since the last done say
    std::optional<Toplevel> shown;  // as of the last done: listed once there is one
  };
  // Startup takes two round trips: globals until the registry has told what there is, windows
  // until the bound manager has told its windows, then ready.
  enum class Phase { globals, windows, ready };

  static const wl_registry_listener kRegistryListener;
  static const wl_callback_listener kSyncListener;
  static const zwlr_foreign_toplevel_manager_v1_listener kManagerListener;
  static const zwlr_foreign_toplevel_handle_v1_listener kWindowListener;

  // The reader thread's loop, until stopped or the connection fails.
  void run();
  // Wakes the reader thread: to stop, or to send what a flush left behind.
  void poke() const;
  // Asks the compositor to tell when it has answered everything sent so far. Locked.
  void sync();
  void synced();
  void lose(Error why);
  std::vector<Toplevel> listLocked() const;

  WaylandDisplayPtr display_;
  // An eventfd the reader polls beside the socket; a write to it ends a poll that has no time
  // limit.
  Fd wake_;
  // Guards everything below, and every request on these objects: the reader thread destroys
  // a window's handle when it closes.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  WaylandRegistryPtr registry_;
  CallbackPtr sync_;
  ManagerPtr manager_;
  SeatPtr seat_;
  std::vector<std::unique_ptr<Window>> windows_;
  // The serial of the newest window. It only grows, so closing window 2 of 3 leaves it at 3 and
  // the next window gets 4; a new Connection starts over at 0.
  std::uint64_t serials_ = 0;
  Phase phase_ = Phase::globals;
  // Once set it stays set: a Connection does not recover, and WlrToplevels makes another.
  std::optional<Error> lost_;
  bool stopping_ = false;
  std::thread reader_;
};

const wl_registry_listener WlrToplevels::Connection::kRegistryListener = {
    .global =
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
           std::uint32_t version) {
          auto* self = static_cast<Connection*>(data);
          const std::lock_guard lock(self->mutex_);
          if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 &&
              !self->manager_) {
            // Binding above the offered version is a protocol error: an offer of 2 binds 2, an
            // offer of 5 binds 3.
            self->manager_.reset(static_cast<zwlr_foreign_toplevel_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                                 std::min(version, kManagerVersion))));
            zwlr_foreign_toplevel_manager_v1_add_listener(self->manager_.get(), &kManagerListener,
                                                          self);
          } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
            // Only named in activate requests: none of its events are read.
            self->seat_.reset(
                static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
          }
        },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

const wl_callback_listener WlrToplevels::Connection::kSyncListener = {
    .done = [](void* data, wl_callback*,
               std::uint32_t) { static_cast<Connection*>(data)->synced(); },
};

const zwlr_foreign_toplevel_manager_v1_listener WlrToplevels::Connection::kManagerListener = {
    .toplevel =
        [](void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
          auto* self = static_cast<Connection*>(data);
          const std::lock_guard lock(self->mutex_);
          auto window = std::make_unique<Window>(Window{self, HandlePtr(handle), {}, {}});
          window->pending.serial = ++self->serials_;
          zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kWindowListener, window.get());
          self->windows_.push_back(std::move(window));
        },
    .finished =
        [](void* data, zwlr_foreign_toplevel_manager_v1*) {
          static_cast<Connection*>(data)->lose(
              waylandError(0, "The Wayland compositor stopped listing its windows."));
        },
};

const zwlr_foreign_toplevel_handle_v1_listener WlrToplevels::Connection::kWindowListener = {
    .title =
        [](void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
          auto* window = static_cast<Window*>(data);
          const std::lock_guard lock(window->owner->mutex_);
          window->pending.title = title != nullptr ? title : "";
        },
    .app_id =
        [](void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
          auto* window = static_cast<Window*>(data);
          const std::lock_guard lock(window->owner->mutex_);
          window->pending.appId = appId != nullptr ? appId : "";
        },
    .output_enter = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    .output_leave = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    .state =
        [](void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
          auto* window = static_cast<Window*>(data);
          const std::lock_guard lock(window->owner->mutex_);
          // Each event carries the whole set of states as 32-bit values, 8 bytes being two of
          // them, so a state that is absent is now off.
          const auto* values = static_cast<const std::uint32_t*>(states->data);
          const auto* end = values + states->size / sizeof(std::uint32_t);
          const auto has = [&](std::uint32_t state) {
            return std::find(values, end, state) != end;
          };
          window->pending.activated = has(ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED);
          window->pending.minimized = has(ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED);
        },
    .done =
        [](void* data, zwlr_foreign_toplevel_handle_v1*) {
          auto* window = static_cast<Window*>(data);
          const std::lock_guard lock(window->owner->mutex_);
          // Copied, not moved: later events tell only what changed, so pending must keep the rest.
          window->shown = window->pending;
          window->owner->changed_.notify_all();
        },
    .closed =
        [](void* data, zwlr_foreign_toplevel_handle_v1*) {
          auto* window = static_cast<Window*>(data);
          // The owner is read first, since erasing the entry frees the Window and destroys its
          // handle.
          Connection* self = window->owner;
          const std::lock_guard lock(self->mutex_);
          std::erase_if(self->windows_, [&](const auto& w) { return w.get() == window; });
          self->changed_.notify_all();
        },
    .parent = [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
};

// Starting the reader is the last step, so a throw before it leaves no thread to stop, and the
// members already made are released. Until then the requests need no lock.
WlrToplevels::Connection::Connection() : display_(wl_display_connect(nullptr)) {
  if (!display_) {
    throw waylandError(errno, std::string("Cannot connect to the Wayland compositor: ") +
                                  std::strerror(errno) + ".");
  }
  wake_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) throw posixError(errno, "eventfd");
  // Made before the reader runs, so that no event of theirs can come before their listeners.
  registry_.reset(wl_display_get_registry(display_.get()));
  wl_registry_add_listener(registry_.get(), &kRegistryListener, this);
  sync();
  reader_ = std::thread([this] { run(); });
}

// stopping_ is set before the poke, so the reader finds it when it wakes. The join comes before
// the members go, as the reader uses the display and the mutex to its end.
WlrToplevels::Connection::~Connection() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  poke();
  reader_.join();
}

void WlrToplevels::Connection::awaitStart() {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, kStartLimit, [&] { return phase_ == Phase::ready || lost_; })) {
    throw waylandError(ETIMEDOUT, "The Wayland compositor did not answer.");
  }
  if (lost_) throw *lost_;
}

void WlrToplevels::Connection::sync() {
  sync_.reset(wl_display_sync(display_.get()));
  wl_callback_add_listener(sync_.get(), &kSyncListener, this);
}

// The first answer ends the globals: no manager means a loss, else a second sync goes out. The
// second answer comes after the windows the manager told on being bound, so the phase becomes
// ready.
void WlrToplevels::Connection::synced() {
  const std::lock_guard lock(mutex_);
  sync_.reset();
  if (phase_ == Phase::globals) {
    if (!manager_) {
      // lose() would lock the mutex already held here, so the loss is noted directly.
      lost_ = waylandError(0,
                           "The Wayland compositor does not list its windows to clients "
                           "(no wlr foreign toplevel management).");
    } else {
      // The manager was bound after this answer was asked for: its windows come next.
      phase_ = Phase::windows;
      sync();
    }
  } else {
    phase_ = Phase::ready;
  }
  changed_.notify_all();
}

// A prepared read must end in exactly one read_events or cancel_read, on each path through the
// loop. Dispatching runs without the mutex, since the handlers lock it themselves.
void WlrToplevels::Connection::run() {
  wl_display* display = display_.get();
  while (true) {
    // prepare_read refuses while events are queued. They are dispatched first, as poll would not
    // report them: they are already off the socket.
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return lose(connectionLost(display));
    }
    short wanted = POLLIN;
    // A full socket buffer leaves requests unsent; POLLOUT then ends the poll once there is room,
    // and the next turn flushes again.
    if (wl_display_flush(display) < 0 && errno == EAGAIN) wanted |= POLLOUT;
    pollfd fds[2] = {{wl_display_get_fd(display), wanted, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(display);
      if (errno == EINTR) continue;
      return lose(posixError(errno, "poll"));
    }
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      // Reading sets the counter back to 0; left unread, it would make each later poll return at
      // once.
      [[maybe_unused]] const auto drained = ::read(wake_.get(), &count, sizeof count);
      const std::lock_guard lock(mutex_);
      if (stopping_) {
        wl_display_cancel_read(display);
        return;
      }
    }
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      if (wl_display_read_events(display) < 0) return lose(connectionLost(display));
    } else {
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) return lose(connectionLost(display));
  }
}

// Pokes add up: three before the reader wakes make one read of 3, so one turn serves them all.
void WlrToplevels::Connection::poke() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

// Must be called without the mutex. The first reason is kept, and the handles and the manager are
// destroyed under the lock, so activate cannot use one while it goes.
void WlrToplevels::Connection::lose(Error why) {
  const std::lock_guard lock(mutex_);
  if (!lost_) lost_ = std::move(why);
  windows_.clear();
  manager_.reset();
  changed_.notify_all();
}

std::vector<Toplevel> WlrToplevels::Connection::listLocked() const {
  std::vector<Toplevel> shown;
  if (lost_) return shown;
  for (const auto& window : windows_) {
    // A window that has had no done yet is left out: its title or app id may still be on the way.
    if (window->shown) shown.push_back(*window->shown);
  }
  return shown;
}

std::vector<Toplevel> WlrToplevels::Connection::list() const {
  const std::lock_guard lock(mutex_);
  return listLocked();
}

std::uint64_t WlrToplevels::Connection::lastSerial() const {
  const std::lock_guard lock(mutex_);
  return serials_;
}

void WlrToplevels::Connection::ensureConnected() const {
  const std::lock_guard lock(mutex_);
  if (lost_) throw *lost_;
}

void WlrToplevels::Connection::activate(const std::vector<std::uint64_t>& serials) {
  const std::lock_guard lock(mutex_);
  if (lost_) throw *lost_;
  if (!seat_) {
    throw waylandError(0, "The Wayland compositor has no seat to bring a window forward on.");
  }
  for (const std::uint64_t serial : serials) {
    // pending has the serial from the announcement on, so a window still waiting for its first
    // done is found too.
    const auto window = std::find_if(windows_.begin(), windows_.end(),
                                     [&](const auto& w) { return w->pending.serial == serial; });
    if (window == windows_.end()) continue;  // closed meanwhile
    zwlr_foreign_toplevel_handle_v1_unset_minimized((*window)->handle.get());
    zwlr_foreign_toplevel_handle_v1_activate((*window)->handle.get(), seat_.get());
  }
  // What the socket did not take now, the reader thread sends once it can.
  if (wl_display_flush(display_.get()) < 0 && errno == EAGAIN) poke();
}

// holds runs with the mutex held, so it must not call back into this Connection. It is tried
// before any waiting, so true can come at once; a loss ends the wait early with false.
bool WlrToplevels::Connection::waitFor(
    const std::function<bool(const std::vector<Toplevel>&)>& holds,
    std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return lost_ || holds(listLocked()); }) && !lost_;
}

WlrToplevels::WlrToplevels() = default;

WlrToplevels::~WlrToplevels() = default;

// The lock stays held through the startup, so concurrent callers share one attempt instead of each
// making a connection. The shared pointer keeps a Connection alive for a caller still using it
// after it was replaced.
std::shared_ptr<WlrToplevels::Connection> WlrToplevels::connection() const {
  const std::lock_guard lock(connecting_);
  // One that ended gives way to a new one: a compositor started again lists its windows.
  if (connection_ && connection_->lost()) connection_.reset();
  if (!connection_) {
    // Stored only once started: if awaitStart throws, made is destroyed, its reader stops, and the
    // next call tries afresh.
    auto made = std::make_shared<Connection>();
    made->awaitStart();
    connection_ = std::move(made);
  }
  return connection_;
}

// A failed connection and a desktop without windows both give an empty list; ensureConnected tells
// them apart.
std::vector<Toplevel> WlrToplevels::list() const {
  try {
    return connection()->list();
  } catch (const Error&) {
    return {};
  }
}

std::uint64_t WlrToplevels::lastSerial() const {
  try {
    return connection()->lastSerial();
  } catch (const Error&) {
    return 0;
  }
}

void WlrToplevels::ensureConnected() const {
  connection()->ensureConnected();
}

void WlrToplevels::activate(const std::vector<std::uint64_t>& serials) {
  connection()->activate(serials);
}

// The limit counts from when the connection is ready: a call that has to make one may spend up to
// kStartLimit more on its start.
bool WlrToplevels::waitFor(const std::function<bool(const std::vector<Toplevel>&)>& holds,
                           std::chrono::milliseconds limit) const {
  try {
    return connection()->waitFor(holds, limit);
  } catch (const Error&) {
    return false;
  }
}

}  // namespace tolvin
