#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// Startup notification, the freedesktop.org protocol by which a launcher tells the desktop that
// an application is starting: the application gets an id that carries the X server time of the
// launch (window managers weigh it against focus stealing, and the application marks its first
// window with it), and the launch is announced on the X screen in client messages.

// The id of one launch: unique for this launcher process and sequence number, ending in
// "_TIME" and the server time. Parts other than letters, digits, "." and "-" become "_".
std::string startupId(std::string_view launcher, int pid, std::string_view host,
                      std::string_view app, unsigned sequence, unsigned long serverTime);

// What the "new:" message announces.
struct StartupLaunch {
  std::string id;
  std::string name;  // the application's Name
  int screen = 0;
  std::string bin;            // the program started, without its folder
  std::string icon;           // the entry's Icon, when it has one
  std::string wmClass;        // the entry's StartupWMClass, when it has one
  std::string applicationId;  // the desktop entry's file name
};
// "new: ID=... NAME=... SCREEN=...", each text value quoted.
std::string startupNewMessage(const StartupLaunch& launch);
// "remove: ID=...": the launch is over (it failed).
std::string startupRemoveMessage(std::string_view id);

// A message in the 20-byte pieces of its client messages (_NET_STARTUP_INFO_BEGIN, then
// _NET_STARTUP_INFO), its terminating NUL included and the last piece filled with NULs.
std::vector<std::array<char, 20>> startupMessagePieces(std::string_view message);

}  // namespace tolvin
