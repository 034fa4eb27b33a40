#pragma once

// Application bundles for end-to-end tests: made with scripts/bundle from the test build, and
// the processes running from them. Needs TOLVIN_BIN_DIR, TOLVIN_SCRIPTS_DIR and
// TOLVIN_UPDATE_TEST_DIR.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/subprocess.h"

namespace tolvin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// scripts/bundle with the test build's module and throwaway key; stops the test on failure.
inline void bundle(const std::string& version, const fs::path& out) {
  std::string output;
  auto script =
      Subprocess::spawn({.executable = std::string(TOLVIN_SCRIPTS_DIR) + "/bundle",
                         .args = {"--bin", TOLVIN_BIN_DIR, "--module",
                                  std::string(TOLVIN_UPDATE_TEST_DIR) + "/tolvin-desktop.so",
                                  "--key", std::string(TOLVIN_UPDATE_TEST_DIR) + "/key.pem",
                                  "--version", version, out.string()},
                         .onOutput = [&](std::string_view s) { output += s; },
                         .onErrorOutput = [&](std::string_view s) { output += s; }});
  const auto status = script->waitFor(120s);
  script->waitForOutput(5s);
  ASSERT_TRUE(status && status->code == 0) << output;
}

// The processes running `executable` (by its path, as the kernel reports it).
inline std::vector<pid_t> processesRunning(const fs::path& executable) {
  std::vector<pid_t> pids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) == executable && !ec)
      pids.push_back(pid_t(std::stoi(name)));
  }
  return pids;
}

template <typename Done>
bool waitUntil(Done done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);  // another process's progress, not a timed behaviour
  }
  return true;
}

}  // namespace tolvin::testing
