#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/subprocess.h"

namespace tolvin::testing {

// The GTK test window (tolvin-test-window) with the lines it printed.
class TestWindow {
 public:
  explicit TestWindow(std::vector<std::string> args = {});
  // Another window program that prints "ready X Y W H" first, as the test window does.
  static std::unique_ptr<TestWindow> running(SpawnOptions program);
  ~TestWindow();

  // Waits until a printed line satisfies `match`; returns it, or "" after `limit`.
  std::string waitFor(const std::function<bool(const std::string&)>& match,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::string waitForPrefix(const std::string& prefix) {
    return waitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // Waits until at least `count` lines were printed (since the last clear).
  void waitForLines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
  std::vector<std::string> lines() const;
  void clear();

  int x = 0, y = 0, width = 0, height = 0;  // where it was mapped

 private:
  struct OtherProgram {};
  TestWindow(SpawnOptions program, OtherProgram);

  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::string partial;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<Subprocess> process_;
};

}  // namespace tolvin::testing
