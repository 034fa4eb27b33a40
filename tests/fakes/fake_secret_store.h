#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/secret_store.h"

namespace tolvin::testing {

// An in-memory credential store. Its calls can be held, as a keyring that does not answer
// holds them, until the test releases them; each call is recorded ("lookup", "remove", "add").
class FakeSecretStore final : public SecretStore {
 public:
  SecretLookup lookup(const std::string& service, const std::string& account) override {
    std::unique_lock lock(mutex_);
    arrive(lock, "lookup");
    if (!answering_) return {};
    const auto it = items_.find({service, account});
    if (it == items_.end()) return {.answered = true};
    return {.answered = true, .value = it->second};
  }
  void remove(const std::string& service, const std::string& account) override {
    std::unique_lock lock(mutex_);
    arrive(lock, "remove");
    items_.erase({service, account});
    ++changes_;
  }
  std::optional<std::string> add(const std::string& service, const std::string& account,
                                 const std::string& secret) override {
    std::unique_lock lock(mutex_);
    arrive(lock, "add");
    if (failure_) return failure_;
    items_[{service, account}] = secret;
    ++changes_;
    return std::nullopt;
  }
  std::optional<std::uint64_t> changes() const override {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  std::string place(const std::string&, const std::string&) const override {
    return "the test's store";
  }

  // Another program changes an item, and the service says so.
  void changeElsewhere(const std::string& service, const std::string& account,
                       const std::optional<std::string>& value) {
    std::lock_guard lock(mutex_);
    if (value) {
      items_[{service, account}] = *value;
    } else {
      items_.erase({service, account});
    }
    ++changes_;
  }
  // Lookups fail (the keyring errs or times out) while false.
  void answer(bool answering) {
    std::lock_guard lock(mutex_);
    answering_ = answering;
  }
  // Adds fail with this reason while it is set, the items left as they were.
  void failAdds(std::optional<std::string> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  // Calls wait from now on until release().
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
  }
  // Waits until `count` calls have arrived (held or not).
  void waitForCalls(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return calls_.size() >= count; });
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void arrive(std::unique_lock<std::mutex>& lock, const char* call) {
    calls_.push_back(call);
    arrived_.notify_all();
    released_.wait(lock, [this] { return !held_; });
  }

  mutable std::mutex mutex_;
  std::condition_variable released_, arrived_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::uint64_t changes_ = 0;
  bool answering_ = true;
  std::optional<std::string> failure_;
  bool held_ = false;
  std::vector<std::string> calls_;
};

}  // namespace tolvin::testing
