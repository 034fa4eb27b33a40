#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/banner.h"
#include "agent/screen.h"
#include "core/args.h"
#include "core/command_outcome.h"
#include "core/keychain.h"
#include "platform/desktop_session.h"

namespace tolvin {

class Prefs;
class Sleeper;
class MainQueue;
class Http;
class LocalCoder;
class Display;
class Workspace;
class Permissions;
struct HttpRequest;
struct PollAnswer;

// What the agent reaches outside itself; all owned elsewhere and outliving the agent.
struct AgentContext {
  Prefs& prefs;
  const Keychain& keychain;
  Sleeper& sleeper;
  const MainQueue& mainQueue;
  const Http& http;
  LocalCoder& coder;
  Display& display;
  Workspace& workspace;
  // Asked before each action that needs access; on Wayland the asking may start the desktop's
  // session (and its question to the person), so only the poll thread asks it.
  Permissions& permissions;
  // The kind of desktop session: how the errors of missing access tell the person to allow it.
  DesktopSession session = DesktopSession::x11;
};

namespace agent_state {
inline constexpr const char* kStarting = "Starting\u2026";
inline constexpr const char* kNotSetUp = "Not set up";
inline constexpr const char* kPaused = "Paused";
inline constexpr const char* kOn = "On";
inline constexpr const char* kWorking = "Working";
inline constexpr const char* kOffline = "Offline";
inline constexpr const char* kTurnedOff = "Turned off in Tolvin";
}  // namespace agent_state

// Connects this computer to the service: long-polls for commands, performs each one through
// `run` and posts exactly one result for it. Owned through a shared_ptr: the poll thread and
// queued change notifications keep it alive.
class DeviceAgent : public std::enable_shared_from_this<DeviceAgent> {
 public:
  // Idle time-outs of the two requests: the poll's must outlast the service's hold.
  static constexpr std::chrono::milliseconds kPollTimeout{40'000};
  static constexpr std::chrono::milliseconds kResultTimeout{60'000};

  // Without a banner of its own the agent shows none (a headless agent).
  explicit DeviceAgent(AgentContext context);
  DeviceAgent(AgentContext context, std::unique_ptr<Banner> banner);
  DeviceAgent(const DeviceAgent&) = delete;
  DeviceAgent& operator=(const DeviceAgent&) = delete;

  // Starts the poll thread; call once, after installing the callbacks.
  void start();

  bool paused() const;
  // A pause that cannot be saved still holds for the life of the process (the settings keep
  // it in memory), and `onPauseNotSaved` tells the person.
  void setPaused(bool value);
  std::optional<std::string> server() const;
  // Whether the origin is saved in the settings file.
  bool setServer(const std::optional<std::string>& value);
  // Waits for the keyring when it has to ask it (bounded): for the poll thread and the command
  // line.
  std::optional<std::string> token() const;
  // Why the token could not be stored (the old one is kept then); none when it was.
  std::optional<std::string> setToken(const std::optional<std::string>& value);
  // The same without waiting on the keyring, for the main thread: what is known of the token,
  // and a write the keyring gets in the background (reads see it at once).
  KnownSecret knownToken() const;
  // Where the token is kept, as a person is told when it could not be stored there.
  std::string tokenPlace() const;
  void setTokenInBackground(const std::optional<std::string>& value);
  std::optional<std::string> pairedUser() const;
  void setPairedUser(const std::optional<std::string>& value);

  std::string state() const;
  std::string lastAction() const;

  // Runs on the main thread after `state` changed, once per change.
  void setOnChange(std::function<void()> callback) { onChange_ = std::move(callback); }
  // Runs on the poll thread when an action failed for lack of a permission.
  void setOnPermissionMissing(std::function<void()> callback) {
    onPermissionMissing_ = std::move(callback);
  }
  // Runs on the main thread, later, when a pause (the banner's Stop, or `paused` written true)
  // could not be saved: the agents stay paused only until the process ends. Once until a pause
  // is saved again or the agents are turned on.
  void setOnPauseNotSaved(std::function<void()> callback) {
    onPauseNotSaved_ = std::move(callback);
  }

  // Runs on the poll thread once a command's result record has been posted (nothing waits on
  // it any more, so it is handed over): the action, its arguments, the record, what else is
  // known of how it went, when the command arrived and how long it took to its result.
  using CommandDone = std::function<void(
      const std::string& action, const ArgMap& args, Json record, CommandOutcome outcome,
      std::chrono::system_clock::time_point started, std::chrono::milliseconds took)>;
  void setOnCommandDone(CommandDone callback) { onCommandDone_ = std::move(callback); }

  Banner& banner() { return *banner_; }
  Screen& screen() { return screen_; }

  // The two requests of a cycle.
  static HttpRequest pollRequest(const std::string& origin, const std::string& token);
  static HttpRequest resultRequest(const std::string& origin, const std::string& token,
                                   const Json& record);

  // One repetition of the poll loop: check, poll, perform, post, wait as the answer asks.
  void cycle();
  // Performs one command; throws an Error on failure.
  ResultMap run(const std::string& action, const ArgMap& args);
  // The same, noting in `outcome` what the activity history may keep of it.
  ResultMap run(const std::string& action, const ArgMap& args, CommandOutcome& outcome);

 private:
  [[noreturn]] void loop();
  void setState(const std::string& value);
  // Stores "paused" and tells `onPauseNotSaved` when a pause did not reach the disk.
  void storePaused(bool value);
  void perform(const std::string& origin, const std::string& token, const PollAnswer& command);

  // The frontmost app's name after the settle pause, as input actions report it.
  ResultMap settledResult();
  std::string frontmostName();

  AgentContext ctx_;
  Screen screen_;
  std::unique_ptr<Banner> banner_;
  std::function<void()> onChange_ = [] {};
  mutable std::mutex textMutex_;  // guards state_ and lastAction_ as whole texts
  std::string state_ = agent_state::kStarting;
  std::string lastAction_;
  std::function<void()> onPermissionMissing_ = [] {};
  std::function<void()> onPauseNotSaved_ = [] {};
  CommandDone onCommandDone_ = [](const std::string&, const ArgMap&, Json, CommandOutcome,
                                  std::chrono::system_clock::time_point,
                                  std::chrono::milliseconds) {};
  std::atomic<bool> unsavedPause_ = false;  // the person has been told of it
};

}  // namespace tolvin
