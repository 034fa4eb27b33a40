#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

class DeviceAgent;
class Prefs;
class Questions;

// The service origin the window shows: the "appURL" setting, else the origin the agent is
// paired with, else the build's default; a value that is not an http(s) origin is passed over.
std::string windowBase(const std::optional<std::string>& appURL,
                       const std::optional<std::string>& server);

// The longest user id taken from a session report: it is stored in the settings.
inline constexpr std::size_t kMaxUserIdBytes = 256;

// Whether a session report asks for pairing: someone is signed in, no pairing is under way,
// and this computer is not already paired for that user.
bool sessionNeedsPairing(const std::optional<std::string>& userId, bool pairingUnderWay,
                         const std::optional<std::string>& token,
                         const std::optional<std::string>& pairedUser);

// The origin the agent polls after pairing in a window on `base`: without leading or trailing
// "/".
std::string serverFromBase(std::string_view base);

// The value of `key` in a file of shell-style assignments (os-release, machine-info),
// unquoted; empty without one.
std::string shellAssignment(std::string_view text, std::string_view key);
// The platform sent when pairing: "Linux " + pretty name + " (" + kernel release + ")".
std::string pairingPlatform(std::string_view prettyName, std::string_view kernelRelease);

// This computer's name and platform as pairing sends them: the pretty host name (else the
// host name) and the system's pretty name with the kernel release.
std::string computerName();
std::string computerPlatform();

// What the pairing flow reaches outside the agent and the settings. Every member may be empty
// while the part behind it does not exist (no web window yet).
struct PairingHooks {
  // Asks the service, from inside the signed-in page, for a device token; `done` runs later
  // on the main thread with the token or none.
  std::function<void(const std::string& name, const std::string& platform,
                     std::function<void(const std::optional<std::string>&)> done)>
      pairDevice;
  // Loads a path of the service in the web window and brings it forward.
  std::function<void(const std::string& path)> openPath;
  std::function<void()> showPermissions;
  std::function<bool()> agentPermissionsOK;
  std::function<void()> rebuildStatusMenu;
  // A token was stored: this computer is paired (again).
  std::function<void()> paired;
  std::function<std::string()> deviceName = computerName;
  std::function<std::string()> platform = computerPlatform;
};

// Pairs this computer with whoever signs in to the web window, asking once per computer
// whether agents may use it, and turns the agents on and off. Main thread.
class PairingFlow {
 public:
  PairingFlow(DeviceAgent& agent, Prefs& prefs, Questions& questions, std::string base,
              PairingHooks hooks);

  // The user the web window reports after each app page (none: nobody signed in).
  void sessionChanged(const std::optional<std::string>& userId);
  // The keyring has told what it holds: a report that came before is decided now.
  void keyringAnswered();
  // Asks for a token for `userId`; `done` gets whether one came back and was stored.
  void pair(const std::string& userId, std::function<void(bool)> done);
  void toggleAgents();
  void openDevices();

  bool pairing() const { return pairing_; }

 private:
  DeviceAgent& agent_;
  Prefs& prefs_;
  Questions& questions_;
  const std::string base_;
  PairingHooks hooks_;
  bool pairing_ = false;
  bool asking_ = false;  // the first-run question is open
  // The last signed-in user reported before the keyring had said whether a token is stored.
  std::optional<std::string> awaitingKeyring_;
};

}  // namespace tolvin
