#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolvin {

// What a lookup found: the item's bytes, or none when there is no such item; `answered` is
// false when the store failed or did not answer in time (nothing is known then).
struct SecretLookup {
  bool answered = false;
  std::optional<std::string> value;
};

// Generic-password items identified by (service, account). Every call may wait on another
// program, for a time the store bounds.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretLookup lookup(const std::string& service, const std::string& account) = 0;
  // Deletes every matching item. A failure is not reported.
  virtual void remove(const std::string& service, const std::string& account) = 0;
  // Stores the secret in place of every matching item, in one step: a reader sees the old
  // value or the new, never none between them. Returns why it could not be stored, the old
  // item kept then; none when it was.
  virtual std::optional<std::string> add(const std::string& service, const std::string& account,
                                         const std::string& secret) = 0;
  // Counts the changes the store has learnt of (its own writes, and the ones its service
  // announced: other programs' writes, a restart): a value read while the count stayed the
  // same is still the stored one. None when the store cannot tell.
  virtual std::optional<std::uint64_t> changes() const = 0;
  // Where the item is kept, as a person is told when it cannot be stored there: "the keyring
  // (...)", a file's path.
  virtual std::string place(const std::string& service, const std::string& account) const = 0;
};

}  // namespace tolvin
