#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// The service origin the window shows: the "appURL" setting, else the origin the agent is
// paired with, else the build's default; a value that is not an http(s) origin is passed over.
std::string windowBase(const std::optional<std::string>& appURL,
                       const std::optional<std::string>& server);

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

}  // namespace tolvin
