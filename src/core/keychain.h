#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/serial_worker.h"
#include "platform/secret_store.h"

namespace tolvin {

// What the credential store knows of an item without asking the keyring.
struct KnownSecret {
  bool known = false;                // read or written since the start
  std::optional<std::string> value;  // the text last read or written
  bool operator==(const KnownSecret&) const = default;
};

// The credential store: text items under one service name (the application identifier, with
// ".test" under the test profile), keyed by account.
//
// The keyring is another program, which may answer late or never: every call to it runs on a
// thread of the credential store's own, one at a time and in the order asked, each bounded by
// the secret store. The text last read is kept until the secret store learns of a change
// (`SecretStore::changes`); a write is seen by every read at once.
class Keychain {
 public:
  Keychain(SecretStore& store, std::string service);
  ~Keychain();  // after the writes still under way
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;

  // The process-wide credential store of the current profile: the desktop's Secret Service,
  // or on a machine without one (or when asked) a file only this user can read.
  static Keychain& shared();
  // The same in the file only this user can read, whatever `shared` would choose: for
  // `tolvin pair --token-file`.
  static Keychain& inPrivateFile();
  // Where the item is kept, as a person is told when it cannot be stored there.
  std::string place(const std::string& account) const { return store_.place(service_, account); }

  const std::string& service() const { return service_; }
  // The stored text, or none when absent, unreadable, not UTF-8 or unanswered. The kept text
  // when it is still the stored one; else the keyring is asked, after the writes before it,
  // and this waits for the answer: never on the main thread.
  std::optional<std::string> get(const std::string& account) const;
  // Without waiting: what the last read or write left (none known before either). When the
  // keyring may hold something else, it is read in the background, and `onChange` runs once
  // that has changed what this returns. For the main thread.
  KnownSecret cached(const std::string& account) const;

  // Store the value in place of the old one in one step (a reader sees the old or the new,
  // never none), or delete it when none is given, and wait until the keyring has done it.
  // Returns why the value could not be stored (the old one is kept then); a failed delete is
  // not reported.
  std::optional<std::string> set(const std::string& account,
                                 const std::optional<std::string>& value) const;
  // The same without waiting: reads see the value at once, the keyring gets it in the
  // background, in turn with every other call.
  void setInBackground(const std::string& account, const std::optional<std::string>& value) const;

  // Waits until the calls asked for so far are done, or `bound` has passed (the keyring may
  // never answer): before the process ends at once, so a token just written is not lost.
  void settle(std::chrono::milliseconds bound) const;

  // Runs on the credential store's thread after a read changed what `cached` returns.
  void setOnChange(std::function<void()> onChange);

 private:
  struct Entry {
    KnownSecret known;
    // The secret store's change count when `known` was read; none when it was written since
    // (or the store cannot tell), so the next read asks the keyring.
    std::optional<std::uint64_t> readAt;
    int writes = 0;           // writes still to be done
    bool refreshing = false;  // a background read is on its way
  };

  bool fresh(const Entry& entry) const;
  // On the worker: asks the keyring and keeps what it says.
  std::optional<std::string> read(const std::string& account) const;
  // What the worker does to write it, returning why it was not stored.
  std::function<std::optional<std::string>()> write(const std::string& account,
                                                    const std::optional<std::string>& value) const;

  SecretStore& store_;
  const std::string service_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, Entry> entries_;
  std::function<void()> onChange_ = [] {};
  // Last: destroyed first, finishing what it was given while everything else still exists.
  mutable SerialWorker worker_;
};

}  // namespace tolvin
