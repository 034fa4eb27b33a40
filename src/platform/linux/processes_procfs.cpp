#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <sstream>
#include <system_error>

#include "core/fd.h"

namespace tolvin {
namespace fs = std::filesystem;
namespace {

std::string procPath(pid_t pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

// Field 22 of /proc/PID/stat, counted after the command name, which may hold spaces and
// parentheses of its own; none for a zombie.
std::optional<std::uint64_t> startTimeOf(pid_t pid) {
  const auto stat = readFile(procPath(pid, "stat").c_str());
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string state;
  fields >> state;  // field 3
  if (state == "Z" || state == "X") return std::nullopt;
  std::string field;
  for (int index = 4; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// None while the process has no command line: in the middle of starting a program (the kernel
// names the new program before it lays out its arguments), or ending. A process that is
// starting `tolvin --headless` must not pass for one started without arguments.
std::optional<std::vector<std::string>> argumentsOf(pid_t pid) {
  std::vector<std::string> words;
  const auto line = readFile(procPath(pid, "cmdline").c_str());
  if (!line || line->empty()) return std::nullopt;
  std::size_t start = 0;
  while (start < line->size()) {
    const auto end = line->find('\0', start);
    words.push_back(line->substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!words.empty()) words.erase(words.begin());  // the program's name
  return words;
}

// The real user id on the "Uid:" line of /proc/PID/status (real, effective, saved, file system).
std::optional<uid_t> realUserOf(pid_t pid) {
  const auto status = readFile(procPath(pid, "status").c_str());
  if (!status) return std::nullopt;
  const auto line = status->find("\nUid:");
  if (line == std::string::npos) return std::nullopt;
  std::istringstream fields(status->substr(line + 5));
  unsigned long user = 0;
  if (!(fields >> user)) return std::nullopt;
  return static_cast<uid_t>(user);
}

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The path of the program `pid` runs, as the kernel gives it (links resolved). A program whose
// file was removed or replaced since (a new version copied over it) is named by the path it
// was started from: the kernel adds " (deleted)", which is not part of that path.
fs::path programPath(pid_t pid, std::error_code& ec) {
  std::string path = fs::read_symlink(procPath(pid, "exe"), ec).string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (!ec && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace

bool sameProcess(const ProcessIdentity& a, const ProcessIdentity& b) {
  return a.pid == b.pid && a.startTime == b.startTime && a.executable == b.executable &&
         a.user == b.user;
}

std::optional<ProcessIdentity> processIdentity(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  fs::path executable = programPath(pid, ec);
  if (ec) return std::nullopt;
  const auto start = startTimeOf(pid);
  if (!start) return std::nullopt;
  auto arguments = argumentsOf(pid);
  if (!arguments) return std::nullopt;
  const auto user = realUserOf(pid);
  if (!user) return std::nullopt;
  return ProcessIdentity{pid, *start, std::move(executable), std::move(*arguments), *user};
}

std::optional<ProcessIdentity> thisProcess() {
  return processIdentity(::getpid());
}

std::vector<ProcessIdentity> processesRunning(const fs::path& executable) {
  std::vector<ProcessIdentity> found;
  std::error_code ec;
  const fs::path wanted = fs::canonical(executable, ec);
  if (ec) return found;
  const std::unique_ptr<DIR, DirClose> proc(::opendir("/proc"));
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc.get())) {
    pid_t pid = 0;
    const std::string_view name(entry->d_name);
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size()) continue;
    // The link alone first: most processes run something else, or are not ours to read.
    std::error_code linkError;
    if (programPath(pid, linkError) != wanted) continue;
    auto process = processIdentity(pid);
    if (process && process->executable == wanted) found.push_back(std::move(*process));
  }
  return found;
}

bool signalProcess(const ProcessIdentity& process, int signal) {
  // A pidfd holds on to the process it was opened for: once the identity is confirmed through
  // it, the signal cannot reach a newcomer that took the pid meanwhile.
  const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0)));
  const int openError = pidfd ? 0 : errno;
  const auto now = processIdentity(process.pid);
  if (!now || !sameProcess(*now, process)) return false;
  if (pidfd) return ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) == 0;
  if (openError != ENOSYS) return false;  // kernels before 5.3 have no pidfd
  return ::kill(process.pid, signal) == 0;
}

}  // namespace tolvin
