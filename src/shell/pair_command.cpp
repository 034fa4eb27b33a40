#include "shell/pair_command.h"

#include "agent/device_agent.h"
#include "core/text.h"

namespace tolvin {
namespace {

// What a person typed, safe to quote on one line of a terminal: bytes that are not UTF-8
// become U+FFFD and control characters spaces.
std::string quotable(const std::string& text, std::size_t limit = 140) {
  std::string s = decodeUtf8Lossy(text);
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return oneLine(s, limit);
}

}  // namespace

std::optional<std::string> normalizeServer(const std::string& text) {
  // The origin is stored as JSON text and sent in URLs: it must be UTF-8.
  if (!isValidUtf8(text)) return std::nullopt;
  std::string s(trimWhitespace(text));
  while (!s.empty() && s.back() == '/') s.pop_back();
  const std::string lower = toLower(s);
  std::size_t hostStart = 0;
  if (startsWith(lower, "http://")) {
    hostStart = 7;
  } else if (startsWith(lower, "https://")) {
    hostStart = 8;
  } else {
    return std::nullopt;
  }
  for (const unsigned char c : s) {
    if (c <= 0x20 || c == 0x7F || c == '?' || c == '#' || c == '\\') return std::nullopt;
  }
  const std::size_t hostEnd = s.find('/', hostStart);
  const std::string host =
      s.substr(hostStart, hostEnd == std::string::npos ? hostEnd : hostEnd - hostStart);
  if (host.empty() || host.front() == ':' || host.find('@') != std::string::npos) {
    return std::nullopt;
  }
  return s;
}

std::optional<std::string> normalizeToken(const std::string& text) {
  const std::string token(trimWhitespace(text));
  if (token.empty() || token.size() > kMaxTokenBytes) return std::nullopt;
  for (const unsigned char c : token) {
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  }
  return token;
}

int pairCommand(const std::vector<std::string>& args,
                const std::function<std::optional<std::string>()>& readInput, std::string& message,
                const PairingAgent& pairingAgent) {
  std::optional<std::string> serverText;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--server" && i + 1 < args.size()) {
      serverText = args[++i];
    } else if (startsWith(args[i], "--server=")) {
      serverText = args[i].substr(9);
    } else if (args[i] == "--token-file") {
      // The caller gave the agent the file store already.
    } else {
      message = "tolvin pair: unexpected argument " + quotable(args[i]) +
                " (usage: tolvin pair --server URL [--token-file], token on standard input)\n";
      return 2;
    }
  }
  if (!serverText) {
    message = "tolvin pair: missing --server URL (the token is read from standard input)\n";
    return 2;
  }
  const std::optional<std::string> server = normalizeServer(*serverText);
  if (!server) {
    message = "tolvin pair: not a usable service address: " + quotable(*serverText) + "\n";
    return 2;
  }
  const std::string expected =
      "one line of printable text, at most " + std::to_string(kMaxTokenBytes) + " bytes";
  const std::optional<std::string> input = readInput();
  if (input && input->size() > kMaxTokenInputBytes) {
    message = "tolvin pair: standard input holds more than a device token (" + expected +
              "); nothing was stored\n";
    return 2;
  }
  const std::optional<std::string> token = input ? normalizeToken(*input) : std::nullopt;
  if (!token) {
    message = "tolvin pair: no device token on standard input (" + expected + ")\n";
    return 2;
  }
  std::string refusal;
  const std::shared_ptr<DeviceAgent> target = pairingAgent(refusal);
  if (!target) {
    message = "tolvin pair: " + quotable(refusal, 500) + "; nothing was stored\n";
    return 1;
  }
  DeviceAgent& agent = *target;
  if (!agent.setServer(*server)) {
    message = "tolvin pair: the service address could not be stored in the settings file\n";
    return 1;
  }
  const std::optional<std::string> failure = agent.setToken(*token);
  if (failure || agent.token() != token) {
    message = "tolvin pair: the token could not be stored in " + agent.tokenPlace() +
              (failure ? " (" + quotable(*failure, 400) + ")" : "") +
              "; any earlier pairing is kept\n";
    return 1;
  }
  return 0;
}

}  // namespace tolvin
