#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devservice {

using Json = nlohmann::json;

// What a poll gets.
struct PollOutcome {
  enum class Kind { kUnknownToken, kDisabled, kCommand, kNothing } kind;
  Json command;
};

// How "/api/devices/pair-session" answers a signed-in person: clients can be tried against
// the answers a real service may give.
enum class PairAnswer { kToken, kErrorWithToken, kHtml };

// The service's state: people's sessions, their paired devices with one command queue each,
// and every command with its result. Safe for concurrent use; polls and result waits block on
// it with a time limit.
class Store {
 public:
  // A device whose last contact is older than its poll could be held plus this has stopped
  // polling: paused, not set up, or offline (a failed poll is retried within seconds).
  static constexpr std::chrono::milliseconds kPollMargin{15'000};

  // `pollHold`: how long polls are held; `clock`: milliseconds since the epoch.
  explicit Store(std::chrono::milliseconds pollHold = std::chrono::seconds(25),
                 std::function<std::int64_t()> clock = {});

  std::string signIn(const std::string& userName);
  std::optional<std::string> userForSession(const std::string& session) const;

  // A new token for the user's device of that name; an earlier token of it stops working.
  struct Paired {
    std::string deviceId;
    std::string token;
  };
  Paired pair(const std::string& userId, const std::string& name, const std::string& platform);

  PollOutcome poll(const std::string& token, std::chrono::milliseconds hold);
  // A command a poll took but could not hand over (its client had gone) goes back to the
  // front of its device's queue, for the next poll; false when it has a result already.
  bool giveBack(const std::string& commandId);
  // False when the token is unknown or the command was not sent to this device.
  bool postResult(const std::string& token, const Json& record);

  std::optional<std::string> enqueue(const std::string& deviceId, const std::string& action,
                                     const Json& args);
  // The command's record ({"id", "deviceId", "action", "args", "result"?}) once its result is
  // in or the wait ran out; none for an unknown id.
  std::optional<Json> waitResult(const std::string& commandId, std::chrono::milliseconds wait);
  bool setEnabled(const std::string& deviceId, bool enabled);
  bool revoke(const std::string& deviceId);
  std::optional<std::string> deviceOwner(const std::string& deviceId) const;

  PairAnswer pairAnswer() const { return pairAnswer_.load(); }
  void setPairAnswer(PairAnswer answer) { pairAnswer_ = answer; }

  // Devices and recent commands, of one user or of everyone. Each device's "state" says what
  // the console shows: "revoked", "turned off", "never polled", "stopped polling" or "polling".
  Json snapshot(const std::optional<std::string>& userId) const;

 private:
  struct Device {
    std::string id, userId, name, platform, token;
    bool enabled = true;
    std::deque<std::string> queue;  // command ids
    std::int64_t lastPollMs = 0;    // the last poll's start or end, whichever came later
  };
  struct Command {
    std::string id, deviceId, action;
    Json args;
    std::optional<Json> record;  // the posted {"ok", "result"}
  };

  Device* deviceForTokenLocked(const std::string& token);
  std::string stateLocked(const Device& device) const;

  const std::chrono::milliseconds pollHold_;
  const std::function<std::int64_t()> clock_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> sessions_;  // session → user id
  std::map<std::string, Device> devices_;        // device id → device
  std::map<std::string, std::string> tokens_;    // token → device id
  std::map<std::string, Command> commands_;
  std::vector<std::string> order_;  // command ids, oldest first
  std::uint64_t serial_ = 0;
  std::atomic<PairAnswer> pairAnswer_{PairAnswer::kToken};
};

// A random text of 32 bytes in hex, for tokens and sessions.
std::string randomSecret();

}  // namespace devservice
