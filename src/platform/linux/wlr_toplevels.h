#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvin {

// One window of any client, as a wlroots compositor lists it.
struct Toplevel {
  std::uint64_t serial = 0;  // counts up in the order the compositor announced them
  std::string title;
  std::string appId;
  bool activated = false;
  bool minimized = false;
};

// A wlroots compositor's list of every client's windows (zwlr_foreign_toplevel_manager_v1), on
// a connection of its own to the compositor WAYLAND_DISPLAY names. A thread of its own reads
// the connection all the time: a compositor disconnects a client that leaves its events
// unread. Once the compositor is gone the list is empty and requests fail, until a compositor
// is there again: the next call connects anew.
class WlrToplevels {
 public:
  // Connects at the first call that needs the list (so that making one never fails), and
  // reads the windows there are. Until a connection has been made, every call tries again:
  // list() is then empty, and the others throw an Error (domain "Wayland") saying why (no
  // compositor, it does not answer, or it offers no such list).
  WlrToplevels();
  ~WlrToplevels();
  WlrToplevels(const WlrToplevels&) = delete;
  WlrToplevels& operator=(const WlrToplevels&) = delete;

  // The windows as the compositor last completed their details, in its order; none once it
  // is gone.
  std::vector<Toplevel> list() const;
  // Throws the Error (domain "Wayland") that ended the connection, once it has ended.
  void ensureConnected() const;
  // The serial of the last window announced so far (0: none yet).
  std::uint64_t lastSerial() const;
  // Un-minimises these windows (by serial) that are still there and asks the compositor to
  // activate them for the seat, in this order. Throws an Error (domain "Wayland") once the
  // compositor is gone, or when it has no seat.
  void activate(const std::vector<std::uint64_t>& serials);
  // Waits until `holds` is true of the list, for at most `limit`; false when it never was or
  // the compositor went away. `holds` runs with the list locked: it must not call back here.
  bool waitFor(const std::function<bool(const std::vector<Toplevel>&)>& holds,
               std::chrono::milliseconds limit) const;

 private:
  class Connection;
  // The connection, made now if there is none yet or the last one ended; throws when it
  // cannot be. Shared: a call still using one that ended keeps it until it returns.
  std::shared_ptr<Connection> connection() const;

  mutable std::mutex connecting_;
  mutable std::shared_ptr<Connection> connection_;
};

}  // namespace tolvin
