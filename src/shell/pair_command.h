#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

class DeviceAgent;

// The origin a person typed, as the agent stores it: http(s) with a host, no query, fragment
// or white space, and no leading or trailing "/". None when it is not usable.
std::optional<std::string> normalizeServer(const std::string& text);
// The longest device token taken: it travels as a header on every poll.
inline constexpr std::size_t kMaxTokenBytes = 4096;
// A device token as given (standard input, the pairing page), without surrounding white space.
// None when it is empty, longer than kMaxTokenBytes or holds characters that cannot travel in a
// header.
std::optional<std::string> normalizeToken(const std::string& text);
// The most standard input may hold: the longest token and its line end ("\r\n").
inline constexpr std::size_t kMaxTokenInputBytes = kMaxTokenBytes + 2;

// The agent a pairing is stored with, asked for once the arguments and the token are good: none,
// with why in `refusal` (one clause: its keyring cannot be reached, the agent would read the
// token elsewhere), when nothing is to be stored.
using PairingAgent = std::function<std::shared_ptr<DeviceAgent>(std::string& refusal)>;

// `tolvin pair --server URL [--token-file]`: with --token-file the caller has given `agent` the
// private token file as its store. The token comes from `readInput` (standard input), read only
// once the arguments are good; none when it cannot be read. It gives at most
// kMaxTokenInputBytes + 1 bytes: more than kMaxTokenInputBytes is refused. Returns the exit
// status; `message` gets the one-line reason for a failure.
int pairCommand(const std::vector<std::string>& args,
                const std::function<std::optional<std::string>()>& readInput, std::string& message,
                const PairingAgent& agent);

}  // namespace tolvin
