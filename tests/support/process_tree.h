#pragma once

// What the tests read of other processes in /proc: their children, and whether a secret shows
// in their command line or environment.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolvin::testing {

inline std::string procFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The processes whose parent is `pid`.
inline std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = procFile(pid_t(std::stoi(name)), "stat");
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) children.push_back(pid_t(std::stoi(name)));
  }
  return children;
}

// `pid` and everything below it.
inline std::vector<pid_t> processTree(pid_t pid) {
  std::vector<pid_t> tree = {pid};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const pid_t child : childrenOf(tree[i])) tree.push_back(child);
  }
  return tree;
}

// The first child of `pid` running `executable` (its /proc/PID/exe), waited for a while.
inline std::optional<pid_t> childRunning(pid_t pid, const std::filesystem::path& executable) {
  for (int i = 0; i < 500; ++i) {  // another process's start, not timed behaviour
    for (const pid_t child : childrenOf(pid)) {
      std::error_code ec;
      const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
      if (!ec && std::filesystem::equivalent(exe, executable, ec)) return child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Whether `secret` shows in the command line or the environment of `pid`.
inline bool showsInArgvOrEnvironment(pid_t pid, const std::string& secret) {
  return procFile(pid, "cmdline").find(secret) != std::string::npos ||
         procFile(pid, "environ").find(secret) != std::string::npos;
}

}  // namespace tolvin::testing
