#pragma once

#include "platform/secret_store.h"

namespace tolvin {

// Secret Service items with the attributes "service" and "account". Lookups ignore the schema
// name, so items made with `secret-tool store service <id> account token` are found too.
class LibsecretStore final : public SecretStore {
 public:
  std::optional<std::string> lookup(const std::string& service,
                                    const std::string& account) override;
  void remove(const std::string& service, const std::string& account) override;
  void add(const std::string& service, const std::string& account,
           const std::string& secret) override;
};

}  // namespace tolvin
