#pragma once

#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace tolvin {

// The credential store: text items under one service name (the application identifier, with
// ".test" under the test profile), keyed by account.
class Keychain {
 public:
  Keychain(SecretStore& store, std::string service) : store_(store), service_(std::move(service)) {}

  // The process-wide credential store of the current profile, on the desktop's secret service.
  static Keychain& shared();

  const std::string& service() const { return service_; }
  // The stored text, or none when absent, unreadable or not UTF-8.
  std::optional<std::string> get(const std::string& account) const;
  // Delete, then add when a value is given. Never reports a failure.
  void set(const std::string& account, const std::optional<std::string>& value) const;

 private:
  SecretStore& store_;
  const std::string service_;
};

}  // namespace tolvin
