#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/session_bus.h"
#include "platform/secret_store.h"

namespace tolvin {

class CallDeadline;

// Secret Service items with the attributes "service" and "account". Lookups ignore the schema
// name, so items made with `secret-tool store service <id> account token` are found too.
//
// Every call gives up after `limit`: a keyring that never answers costs each caller that long,
// not a D-Bus time-out per message it would have sent (and no limit at all for a prompt).
//
// Changes are counted from every signal the Secret Service sends (items created, changed or
// deleted, collections locked, the service restarting) and from this store's own writes. When
// the service's bus name changes owner (the keyring daemon restarted), libsecret's shared
// connection to the old daemon is dropped too, so the next call talks to the new one.
//
// The session bus is reached once, when the store is made, within `limit`. Without one that
// answers then, the keyring is never asked: every call fails at once, and changes cannot be
// counted (libsecret, left to find a bus itself, would start one through the X display or
// wait on a silent one).
class LibsecretStore final : public SecretStore {
 public:
  static constexpr std::chrono::milliseconds kLimit = kSessionBusLimit;

  explicit LibsecretStore(std::chrono::milliseconds limit = kLimit);
  ~LibsecretStore() override;
  LibsecretStore(const LibsecretStore&) = delete;
  LibsecretStore& operator=(const LibsecretStore&) = delete;

  SecretLookup lookup(const std::string& service, const std::string& account) override;
  void remove(const std::string& service, const std::string& account) override;
  // In place of the item with the same attributes, in one step; the others of the service
  // and account are deleted once it is stored.
  std::optional<std::string> add(const std::string& service, const std::string& account,
                                 const std::string& secret) override;
  std::optional<std::uint64_t> changes() const override;
  std::string place(const std::string& service, const std::string& account) const override;

 private:
  class Watch;

  void removeOthers(const std::string& service, const std::string& account,
                    const std::string& secret, const CallDeadline& deadline);

  const std::chrono::milliseconds limit_;
  std::atomic<std::uint64_t> changes_ = 0;
  std::unique_ptr<Watch> watch_;
};

// Whether a Secret Service is on the session bus: a program holds its name, or the bus starts
// one on demand. False without a session bus. Within about `limit`.
bool secretServiceOnSessionBus(std::chrono::milliseconds limit);

}  // namespace tolvin
