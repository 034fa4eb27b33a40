#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

// A running process, as /proc shows it. The start time tells it apart from a later process
// that was given the same pid.
struct ProcessIdentity {
  pid_t pid = 0;
  std::uint64_t startTime = 0;         // clock ticks after boot at which it started
  std::filesystem::path executable;    // the real path of the program it runs
  std::vector<std::string> arguments;  // its command line after the program's name
  uid_t user = 0;                      // the real user id it runs as
};

// Whether `a` and `b` are one and the same process (pid, start time, program and user).
bool sameProcess(const ProcessIdentity& a, const ProcessIdentity& b);

// The process `pid`; none when it has ended, is a zombie, is in the middle of starting a
// program (its command line not laid out yet), or cannot be read: another user's, unless this
// process runs as root.
std::optional<ProcessIdentity> processIdentity(pid_t pid);

// This process.
std::optional<ProcessIdentity> thisProcess();

// Every process that runs the program at `executable` (compared by real path) that this process
// can read, this one included: as root, other users' too.
std::vector<ProcessIdentity> processesRunning(const std::filesystem::path& executable);

// Sends `signal` to `process` when it is still that process: a pid that has been handed to
// another program meanwhile gets nothing. Whether the signal was sent.
bool signalProcess(const ProcessIdentity& process, int signal);

}  // namespace tolvin
