/*
 * Tracks each identifier from request to server answer, so that at most one Notify call per
 * identifier is in flight. `show` and `close` either hand the caller a call to make or park the
 * wish in the entry, and `answered` then releases what was parked. Between calls, an entry either
 * waits on a ticket or has a nonzero server id; one with neither is forgotten. The ticket and
 * server id maps point back to identifiers, so an entry must leave through `forget`, which clears
 * them too.
 */
#include "platform/notification_book.h"

namespace tolvin {

// A limit of 0 would make `show` read the front of an empty `ages_`.
NotificationBook::NotificationBook(std::size_t limit) : limit_(limit > 0 ? limit : 1) {}

std::optional<NotificationBook::Notify> NotificationBook::show(const NotificationRequest& request) {
  auto it = entries_.find(request.identifier);
  if (it == entries_.end()) {
    // Evicting also drops a pending ticket, so its late answer finds nothing in `answered`.
    if (entries_.size() >= limit_) forget(entries_.find(ages_.front()));
    it = entries_.emplace(request.identifier, Entry{}).first;
    it->second.age = ages_.insert(ages_.end(), request.identifier);
  } else {
    touch(it);
  }
  if (it->second.ticket != 0) {
    it->second.next = request;
    return std::nullopt;
  }
  return send(it, request);
}

NotificationBook::Calls NotificationBook::answered(std::uint64_t ticket,
                                                   std::optional<std::uint32_t> serverId) {
  const auto waiting = tickets_.find(ticket);
  if (waiting == tickets_.end()) return {};  // forgotten meanwhile
  const auto it = entries_.find(waiting->second);
  tickets_.erase(waiting);
  Entry& entry = it->second;
  entry.ticket = 0;
  // A failed update leaves the earlier notification showing under its id.
  if (serverId && *serverId != 0) setServerId(it, *serverId);

  Calls calls;
  // Say a first show has ticket 1, then come a close and another show: answer 7 returns close 7
  // and a Notify with ticket 2 that replaces 0, since the id is cleared before `send` reads it.
  if (entry.closeWanted) {
    if (entry.serverId != 0) calls.close = entry.serverId;
    serverIds_.erase(entry.serverId);
    entry.serverId = 0;
    entry.closeWanted = false;
  }
  if (entry.next) {
    const NotificationRequest next = *entry.next;
    entry.next.reset();
    calls.notify = send(it, next);
  } else if (entry.serverId == 0) {
    forget(it);  // nothing of it shows
  }
  return calls;
}

std::optional<std::uint32_t> NotificationBook::close(const std::string& identifier) {
  const auto it = entries_.find(identifier);
  if (it == entries_.end()) return std::nullopt;
  if (it->second.ticket != 0) {
    it->second.closeWanted = true;
    it->second.next.reset();
    return std::nullopt;
  }
  const std::uint32_t serverId = it->second.serverId;
  forget(it);
  return serverId;
}

std::optional<std::string> NotificationBook::clicked(std::uint32_t serverId) const {
  const auto known = serverIds_.find(serverId);
  if (known == serverIds_.end()) return std::nullopt;
  return entries_.at(known->second).id;
}

void NotificationBook::closed(std::uint32_t serverId) {
  const auto known = serverIds_.find(serverId);
  if (known == serverIds_.end()) return;
  const auto it = entries_.find(known->second);
  serverIds_.erase(known);
  it->second.serverId = 0;
  // A replacement on its way shows as a new notification.
  if (it->second.ticket == 0) forget(it);
}

NotificationBook::Notify NotificationBook::send(Entries::iterator it,
                                                const NotificationRequest& request) {
  // Counting starts at 1, which keeps 0 free to mean no call is waiting.
  const std::uint64_t ticket = ++lastTicket_;
  it->second.ticket = ticket;
  it->second.id = request.id;
  tickets_.emplace(ticket, it->first);
  return {ticket, request, it->second.serverId};
}

void NotificationBook::touch(Entries::iterator it) {
  // Splicing moves the node itself, so the stored `age` iterator stays valid.
  ages_.splice(ages_.end(), ages_, it->second.age);
}

void NotificationBook::forget(Entries::iterator it) {
  if (it->second.ticket != 0) tickets_.erase(it->second.ticket);
  if (it->second.serverId != 0) serverIds_.erase(it->second.serverId);
  ages_.erase(it->second.age);
  entries_.erase(it);
}

void NotificationBook::setServerId(Entries::iterator it, std::uint32_t serverId) {
  if (it->second.serverId != 0 && it->second.serverId != serverId) {
    serverIds_.erase(it->second.serverId);
  }
  // The server gives an id again only once its notification is gone: whoever had it has
  // nothing showing any more.
  if (const auto other = serverIds_.find(serverId);
      other != serverIds_.end() && other->second != it->first) {
    const auto previous = entries_.find(other->second);
    // Unmapped and zeroed first, so `forget` leaves `serverIds_` alone; erasing another map entry
    // does not invalidate `it`.
    serverIds_.erase(other);
    previous->second.serverId = 0;
    if (previous->second.ticket == 0) forget(previous);
  }
  it->second.serverId = serverId;
  serverIds_[serverId] = it->first;
}

}  // namespace tolvin
