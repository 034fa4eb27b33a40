/*
 * Builds the texts of startup notification and cuts them into fixed-size pieces. The result of
 * startupId goes into the ID field of the "new:" message, and the same id must be given to
 * startupRemoveMessage for the two to name one launch. Either message is then passed to
 * startupMessagePieces.
 */
#include "platform/startup_notification.h"

#include <algorithm>

namespace tolvin {
namespace {

std::string idPart(std::string_view text) {
  std::string out(text);
  // Works byte by byte, so a character of two UTF-8 bytes becomes two underscores.
  for (char& c : out) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
    if (!plain) c = '_';
  }
  return out;
}

// ` KEY="value"`, with `"` and `\` escaped by a backslash.
std::string field(std::string_view key, std::string_view value) {
  std::string out = " " + std::string(key) + "=\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string startupId(std::string_view launcher, int pid, std::string_view host,
                      std::string_view app, unsigned sequence, unsigned long serverTime) {
  return idPart(launcher) + "-" + std::to_string(pid) + "-" + idPart(host) + "-" + idPart(app) +
         "-" + std::to_string(sequence) + "_TIME" + std::to_string(serverTime);
}

std::string startupNewMessage(const StartupLaunch& launch) {
  std::string message = "new:" + field("ID", launch.id) + field("NAME", launch.name) +
                        " SCREEN=" + std::to_string(launch.screen);
  // Empty optional fields are left out entirely, whereas ID, NAME and SCREEN are written even when
  // empty or zero.
  if (!launch.bin.empty()) message += field("BIN", launch.bin);
  if (!launch.icon.empty()) message += field("ICON", launch.icon);
  if (!launch.wmClass.empty()) message += field("WMCLASS", launch.wmClass);
  if (!launch.applicationId.empty()) message += field("APPLICATION_ID", launch.applicationId);
  return message;
}

std::string startupRemoveMessage(std::string_view id) {
  return "remove:" + field("ID", id);
}

std::vector<std::array<char, 20>> startupMessagePieces(std::string_view message) {
  std::vector<std::array<char, 20>> pieces;
  // The NUL that ends the message travels too.
  const std::size_t length = message.size() + 1;
  for (std::size_t at = 0; at < length; at += 20) {
    // Zero-initialised, which supplies both the terminating NUL and the padding. A 19-byte message
    // fits one piece; a 20-byte one needs a second, made only of NULs, for which n is 0.
    std::array<char, 20> piece{};
    const std::size_t n = std::min<std::size_t>(20, message.size() > at ? message.size() - at : 0);
    std::copy_n(message.data() + at, n, piece.begin());
    pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace tolvin
