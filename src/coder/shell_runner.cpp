/*
 * Runs short helper programs with a time limit and finds executables on a search path. sh does the
 * launching and collecting, and git is a thin layer over it; failures come back as a code and
 * empty output, not as an exception for a failed launch. searchPathFrom builds the path string
 * that which then walks in order.
 */
#include "coder/shell_runner.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "core/error.h"
#include "core/text.h"
#include "platform/subprocess.h"

namespace tolvin {

using namespace std::chrono_literals;

RunResult sh(const std::string& path, const std::vector<std::string>& args,
             std::chrono::milliseconds timeout) {
  struct Collected {
    std::mutex mutex;
    std::string bytes;
  };
  // Shared with the output callback, so a chunk that arrives after this function has given up
  // still lands in live memory.
  auto collected = std::make_shared<Collected>();
  std::shared_ptr<Subprocess> process;
  try {
    process = Subprocess::spawn({.executable = path,
                                 .args = args,
                                 .environment = environmentWith({{"GIT_TERMINAL_PROMPT", "0"}}),
                                 .onOutput = [collected](std::string_view chunk) {
                                   std::lock_guard lock(collected->mutex);
                                   collected->bytes.append(chunk);
                                 }});
  } catch (const Error&) {
    return {"", -1};
  }
  if (!process->waitFor(timeout)) process->signal(SIGTERM);
  const bool complete = process->waitForOutput(2s);
  RunResult result;
  // Output that did not end in time is left out entirely, so callers do not mistake a cut text for
  // the whole.
  if (complete) {
    std::lock_guard lock(collected->mutex);
    result.out = decodeUtf8Lossy(collected->bytes);
  }
  // A moment to be reaped after the signal; still running then counts as -1.
  const auto status = process->waitFor(complete ? 100ms : 0ms);
  result.code = status ? status->terminationStatus() : -1;
  return result;
}

RunResult git(const std::string& folder, std::vector<std::string> args,
              std::chrono::milliseconds timeout) {
  args.insert(args.begin(), {"-C", folder});
  return sh("/usr/bin/git", args, timeout);
}

std::string searchPathFrom(const std::string& shellOutput, const std::string& home) {
  // Startup files may print text of their own, hence the markers: "hi__TL__/a:/b__TL__" splits
  // into "hi", "/a:/b" and "", and the second piece is the path. Without a marker there is one
  // piece, and only the fixed folders remain.
  const auto pieces = split(shellOutput, "__TL__", false);
  const std::string loginPath = pieces.size() >= 2 ? pieces[1] : "";
  const std::vector<std::string> entries = {loginPath,
                                            home + "/.local/bin",
                                            home + "/.claude/local",
                                            "/opt/homebrew/bin",
                                            "/usr/local/bin",
                                            home + "/.npm-global/bin",
                                            home + "/.bun/bin",
                                            "/usr/bin",
                                            "/bin",
                                            "/usr/sbin",
                                            "/sbin"};
  std::vector<std::string> kept;
  for (const auto& e : entries) {
    if (!e.empty()) kept.push_back(e);
  }
  return join(kept, ":");
}

std::optional<std::string> which(const std::string& name, const std::string& searchPath) {
  for (const std::string& dir : split(searchPath, ":", true)) {
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    // Directories usually pass the X_OK test as well, so the regular file check is needed. stat
    // follows symbolic links, so a link to an executable file counts.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace tolvin
