#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "platform/secret_store.h"

namespace tolvin::testing {

// An in-memory credential store.
class FakeSecretStore final : public SecretStore {
 public:
  std::optional<std::string> lookup(const std::string& service,
                                    const std::string& account) override {
    std::lock_guard lock(mutex_);
    const auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  void remove(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    items_.erase({service, account});
  }
  void add(const std::string& service, const std::string& account,
           const std::string& secret) override {
    std::lock_guard lock(mutex_);
    items_[{service, account}] = secret;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace tolvin::testing
