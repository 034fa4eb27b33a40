#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace tolvin {

// Secret Service items with the attributes "service" and "account". Lookups ignore the schema
// name, so items made with `secret-tool store service <id> account token` are found too.
//
// The last value read is kept until the Secret Service reports any change (every signal it
// sends: items created, changed or deleted, collections locked, the service restarting) or
// this store writes; a read then asks the service again. When the service's bus name changes
// owner (the keyring daemon restarted), libsecret's shared connection to the old daemon is
// dropped too, so the next read talks to the new one. Without a session bus to watch, every
// read asks the service.
class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore();
  ~LibsecretStore() override;
  LibsecretStore(const LibsecretStore&) = delete;
  LibsecretStore& operator=(const LibsecretStore&) = delete;

  std::optional<std::string> lookup(const std::string& service,
                                    const std::string& account) override;
  void remove(const std::string& service, const std::string& account) override;
  void add(const std::string& service, const std::string& account,
           const std::string& secret) override;

 private:
  struct Cached {
    std::string service, account, value;
  };
  class Watch;

  void invalidate();

  std::mutex mutex_;
  std::optional<Cached> cached_;
  std::uint64_t generation_ = 0;  // bumped by every change
  std::unique_ptr<Watch> watch_;
};

}  // namespace tolvin
