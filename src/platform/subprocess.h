#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// How a child ended: its exit status, or the number of the signal that ended it.
struct ExitStatus {
  int code = 0;
  bool signaled = false;
  // The exit status, or the signal's number: what callers store as the termination status.
  int terminationStatus() const { return code; }
};

struct SpawnOptions {
  std::string executable;         // an absolute path; never looked up, never a shell
  std::vector<std::string> args;  // argv[1...]
  // "NAME=value" entries; none inherits this process's environment.
  std::optional<std::vector<std::string>> environment;
  std::string workingDirectory;      // empty: this process's
  std::optional<std::string> input;  // written to standard input; none: /dev/null
  // The child leads a process group of its own; signals then go to the whole group.
  bool ownProcessGroup = false;
  // The child leads a session of its own (and its process group), detached from this one's.
  bool newSession = false;
  // Called on a background thread with each chunk read; unset: the stream goes to /dev/null.
  std::function<void(std::string_view)> onOutput;
  std::function<void(std::string_view)> onErrorOutput;
  // Called once on a background thread when the child has ended, after its output callbacks
  // (unless a grandchild keeps the output open for more than 2 s).
  std::function<void(ExitStatus)> onExit;
};

// The one child-process runner. The process is reaped by a background thread even when the
// handle is dropped.
class Subprocess {
 public:
  // Throws an Error of domain "POSIX" when the program cannot be started.
  static std::shared_ptr<Subprocess> spawn(SpawnOptions options);

  virtual ~Subprocess() = default;
  virtual int pid() const = 0;
  virtual bool running() const = 0;
  // Sends a signal (to the group when the child leads one); nothing once it has ended.
  virtual void signal(int number) = 0;
  virtual ExitStatus wait() = 0;
  // None when still running after `limit`.
  virtual std::optional<ExitStatus> waitFor(std::chrono::milliseconds limit) = 0;
  // Waits until the captured output streams reached end of file, at most `limit`.
  virtual bool waitForOutput(std::chrono::milliseconds limit) = 0;
};

// This process's environment as "NAME=value" entries, with `set` applied (replacing) and the
// names in `remove` left out.
std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& remove = {});

}  // namespace tolvin
