#include "core/keychain.h"

#include <future>

#include "core/text.h"

namespace tolvin {

Keychain::Keychain(SecretStore& store, std::string service)
    : store_(store), service_(std::move(service)) {}

Keychain::~Keychain() = default;

bool Keychain::fresh(const Entry& entry) const {
  return entry.known.known && entry.writes == 0 && entry.readAt && store_.changes() == entry.readAt;
}

std::optional<std::string> Keychain::get(const std::string& account) const {
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(account);
    if (it != entries_.end() && fresh(it->second)) return it->second.known.value;
  }
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> answered = answer->get_future();
  worker_.post([this, account, answer] { answer->set_value(read(account)); });
  return answered.get();
}

KnownSecret Keychain::cached(const std::string& account) const {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[account];
  if (!fresh(entry) && entry.writes == 0 && !entry.refreshing) {
    entry.refreshing = true;
    worker_.post([this, account] { read(account); });
  }
  return entry.known;
}

std::optional<std::string> Keychain::read(const std::string& account) const {
  const std::optional<std::uint64_t> before = store_.changes();
  const SecretLookup found = store_.lookup(service_, account);
  std::optional<std::string> value;
  if (found.value && isValidUtf8(*found.value)) value = found.value;
  std::function<void()> onChange;
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[account];
    entry.refreshing = false;
    // A write asked for meanwhile is newer than what was read; an unanswered read tells
    // nothing new.
    if (found.answered && entry.writes == 0) {
      const KnownSecret known{true, value};
      if (entry.known != known) onChange = onChange_;
      entry.known = known;
      // A change reported while the keyring was asked may be newer than what it said.
      entry.readAt = before && store_.changes() == before ? before : std::nullopt;
    }
  }
  if (onChange) onChange();
  return value;
}

std::function<std::optional<std::string>()> Keychain::write(
    const std::string& account, const std::optional<std::string>& value) const {
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[account];
    entry.known = {true, value};
    entry.readAt.reset();
    ++entry.writes;
  }
  return [this, account, value] {
    // Never deleted first: a reader would find no token meanwhile, and a failed write would
    // lose the old one.
    std::optional<std::string> failure;
    if (value) {
      failure = store_.add(service_, account, *value);
    } else {
      store_.remove(service_, account);
    }
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[account];
    // What the store kept is not known then, unless a later write says it.
    if (--entry.writes == 0 && failure) entry.known = {};
    return failure;
  };
}

std::optional<std::string> Keychain::set(const std::string& account,
                                         const std::optional<std::string>& value) const {
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> written = done->get_future();
  worker_.post([work = write(account, value), done] { done->set_value(work()); });
  return written.get();
}

void Keychain::setInBackground(const std::string& account,
                               const std::optional<std::string>& value) const {
  worker_.post([work = write(account, value)] { work(); });
}

void Keychain::settle(std::chrono::milliseconds bound) const {
  const auto done = std::make_shared<std::promise<void>>();
  std::future<void> settled = done->get_future();
  worker_.post([done] { done->set_value(); });
  settled.wait_for(bound);
}

void Keychain::setOnChange(std::function<void()> onChange) {
  std::lock_guard lock(mutex_);
  onChange_ = std::move(onChange);
}

}  // namespace tolvin
