#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>

#include "platform/notifier.h"

namespace tolvin {

// What the application keeps of the notifications it asked a notification server to show,
// while every call to the server is answered later (or never). A notification whose identifier
// still waits for the server's id holds back a later one of that identifier (the latest wins)
// and a close, until the answer comes; then the later one replaces it on the server. At most
// `limit` identifiers are remembered, the least recently shown going first, so a page that
// never reuses an identifier (untagged notifications) cannot make the book grow for ever, nor
// can a server that never answers.
class NotificationBook {
 public:
  explicit NotificationBook(std::size_t limit);

  // A Notify call to make: `replaces` is the server's id of the one it takes the place of (0
  // for a new one); the answer comes back with `ticket`.
  struct Notify {
    std::uint64_t ticket;
    NotificationRequest request;
    std::uint32_t replaces;
    bool operator==(const Notify&) const = default;
  };
  // The calls an answer lets through: a close held back, then a notification held back.
  struct Calls {
    std::optional<std::uint32_t> close;
    std::optional<Notify> notify;
    bool operator==(const Calls&) const = default;
  };

  // The call to make for `request`, or none while an earlier one of its identifier waits.
  std::optional<Notify> show(const NotificationRequest& request);
  // The server answered the call `ticket` with its id, or failed (none).
  Calls answered(std::uint64_t ticket, std::optional<std::uint32_t> serverId);
  // The server id to close now, if the identifier has one; one still waiting for its id is
  // closed when the id comes.
  std::optional<std::uint32_t> close(const std::string& identifier);
  // The page's id of the notification the server calls `serverId`, when it is one of ours.
  std::optional<std::string> clicked(std::uint32_t serverId) const;
  // The server took it away (expired, dismissed, clicked): nothing more to remember.
  void closed(std::uint32_t serverId);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string id;                           // the page's id of what shows, or is on its way
    std::uint32_t serverId = 0;               // 0 until the server has answered
    std::uint64_t ticket = 0;                 // the call waiting for its answer, 0 when none
    std::optional<NotificationRequest> next;  // held back until that answer
    bool closeWanted = false;                 // closed while waiting
    std::list<std::string>::iterator age;     // its place in `ages_`
  };
  using Entries = std::map<std::string, Entry>;

  Notify send(Entries::iterator entry, const NotificationRequest& request);
  void touch(Entries::iterator entry);
  void forget(Entries::iterator entry);
  void setServerId(Entries::iterator entry, std::uint32_t serverId);

  const std::size_t limit_;
  std::uint64_t lastTicket_ = 0;
  Entries entries_;                                 // by identifier
  std::list<std::string> ages_;                     // identifiers, least recent first
  std::map<std::uint64_t, std::string> tickets_;    // waiting calls, to their identifiers
  std::map<std::uint32_t, std::string> serverIds_;  // the server's ids, to identifiers
};

}  // namespace tolvin
