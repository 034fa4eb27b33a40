/*
 * Starts a window program and turns its output into lines a test can wait on. The output callback
 * cuts chunks into lines under a mutex and wakes the waiters, which search everything kept since
 * the last clear. Construction returns only once the program has printed its "ready" line.
 */
#include "support/test_window.h"

#include <signal.h>

#include <sstream>
#include <stdexcept>

namespace tolvin::testing {

TestWindow::TestWindow(std::vector<std::string> args)
    : TestWindow(SpawnOptions{.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin-test-window",
                              .args = std::move(args)},
                 OtherProgram{}) {}

std::unique_ptr<TestWindow> TestWindow::running(SpawnOptions program) {
  return std::unique_ptr<TestWindow>(new TestWindow(std::move(program), OtherProgram{}));
}

TestWindow::TestWindow(SpawnOptions program, OtherProgram) {
  // The callback holds its own reference, so the buffer outlives this object if output still
  // arrives later.
  auto shared = shared_;
  program.onOutput = [shared](std::string_view chunk) {
    std::lock_guard lock(shared->mutex);
    // A chunk may end mid-line: "ab" then "c\nd" stores "abc" and keeps "d".
    shared->partial += chunk;
    for (auto nl = shared->partial.find('\n'); nl != std::string::npos;
         nl = shared->partial.find('\n')) {
      shared->lines.push_back(shared->partial.substr(0, nl));
      shared->partial.erase(0, nl + 1);
    }
    shared->changed.notify_all();
  };
  process_ = Subprocess::spawn(std::move(program));
  const std::string ready = waitForPrefix("ready ");
  if (ready.empty()) throw std::runtime_error("the test window did not appear");
  // Past the six characters of "ready ", "0 0 640 480" gives x=0, y=0, width=640, height=480.
  std::istringstream in(ready.substr(6));
  in >> x >> y >> width >> height;
  clear();
}

TestWindow::~TestWindow() {
  process_->signal(SIGTERM);
  process_->waitFor(std::chrono::seconds(5));
}

std::string TestWindow::waitFor(const std::function<bool(const std::string&)>& match,
                                std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  std::string found;
  // Lines already printed count, and a match is not consumed. `match` runs under the lock, so it
  // must not call lines() or clear().
  shared_->changed.wait_for(lock, limit, [&] {
    for (const auto& l : shared_->lines) {
      if (match(l)) {
        found = l;
        return true;
      }
    }
    return false;
  });
  return found;
}

void TestWindow::waitForLines(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  // A timeout goes unreported; callers check lines() themselves.
  shared_->changed.wait_for(lock, limit, [&] { return shared_->lines.size() >= count; });
}

std::vector<std::string> TestWindow::lines() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->lines;
}

void TestWindow::clear() {
  std::lock_guard lock(shared_->mutex);
  shared_->lines.clear();
}

}  // namespace tolvin::testing
