#pragma once

// An X server of a test's own (Xvfb), without a window manager.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/subprocess.h"

namespace tolvin::testing {

// Xvfb on a free display number or on a given one, with one screen of `size` (WxH) pixels.
class OwnXServer {
 public:
  explicit OwnXServer(std::optional<int> number = std::nullopt,
                      const std::string& size = "1024x768") {
    using namespace std::chrono_literals;
    std::vector<std::string> args = {"-screen", "0", size + "x24", "-nolisten", "tcp"};
    args.insert(args.begin(), number ? ":" + std::to_string(*number) : std::string("-displayfd"));
    if (!number) args.insert(args.begin() + 1, "1");
    auto shared = output_;
    process_ = Subprocess::spawn(
        {.executable = "/usr/bin/Xvfb", .args = args, .onOutput = [shared](std::string_view s) {
           std::lock_guard lock(shared->mutex);
           shared->text += s;
         }});
    for (int i = 0; i < 200; ++i) {
      if (number && std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(*number))) {
        number_ = *number;
        break;
      }
      if (!number) {
        std::lock_guard lock(output_->mutex);
        if (output_->text.find('\n') != std::string::npos) {
          number_ = std::stoi(output_->text);
          break;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~OwnXServer() { stop(); }
  void stop() {
    process_->signal(SIGTERM);
    process_->waitFor(std::chrono::seconds(10));
  }
  int number() const { return number_; }
  // DISPLAY's value for it.
  std::string display() const { return ":" + std::to_string(number_); }

 private:
  struct Output {
    std::mutex mutex;
    std::string text;  // what Xvfb printed: the display number it chose
  };
  std::shared_ptr<Output> output_ = std::make_shared<Output>();
  std::shared_ptr<Subprocess> process_;
  int number_ = -1;
};

}  // namespace tolvin::testing
