#pragma once

#include <optional>
#include <string>

namespace tolvin {

// Generic-password items identified by (service, account). Errors are never reported:
// a failed read is none, a failed write leaves whatever the platform left.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored bytes of the item, or none.
  virtual std::optional<std::string> lookup(const std::string& service,
                                            const std::string& account) = 0;
  // Deletes every matching item.
  virtual void remove(const std::string& service, const std::string& account) = 0;
  virtual void add(const std::string& service, const std::string& account,
                   const std::string& secret) = 0;
};

}  // namespace tolvin
