#pragma once

// The real executables end to end: pairing and starting `tolvin`, commands through the local
// service, X servers of a test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/args.h"
#include "platform/subprocess.h"
#include "support/devservice_process.h"

namespace tolvin::testing {

using namespace std::chrono_literals;

// `tolvin pair` with the device's token; whether it succeeded.
inline bool pairDevice(const DevServiceProcess& service, const Json& device,
                       const std::vector<std::string>& env) {
  auto pair = Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
                                 .args = {"pair", "--server", service.origin()},
                                 .environment = env,
                                 .input = device["token"].get<std::string>() + "\n"});
  return pair->wait().code == 0;
}

// `tolvin pair` with the device's token, then `tolvin` with `args`; none when pairing failed.
inline std::shared_ptr<Subprocess> pairAndStart(
    const DevServiceProcess& service, const Json& device, const std::vector<std::string>& env,
    const std::vector<std::string>& args = {"--headless"}) {
  if (!pairDevice(service, device, env)) return nullptr;
  return Subprocess::spawn(
      {.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin", .args = args, .environment = env});
}

// Queues a command for the device through the admin API and waits for its result record.
inline Json sendCommand(const DevServiceProcess& service, const Json& device,
                        const std::string& action, const Json& args) {
  const std::string id =
      service.admin("POST", "/admin/commands",
                    {{"deviceId", device["deviceId"]}, {"action", action}, {"args", args}})["id"];
  return service.admin("GET", "/admin/results/" + id + "?wait=30", nullptr);
}

// `tolvin history` with `args` (among them "--json"): what it printed, read as JSON.
inline Json historyJson(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  std::string out;
  auto history = Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
                                    .args = args,
                                    .environment = env,
                                    .onOutput = [&](std::string_view s) { out += s; },
                                    .onErrorOutput = [](std::string_view) {}});
  EXPECT_EQ(history->wait().code, 0);
  history->waitForOutput(5s);
  return Json::parse(out);
}

// An X server of the test's own, on a free display number or on a given one.
class OwnXServer {
 public:
  explicit OwnXServer(std::optional<int> number = std::nullopt) {
    std::vector<std::string> args = {"-screen", "0", "1024x768x24", "-nolisten", "tcp"};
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
    process_->waitFor(10s);
  }
  int number() const { return number_; }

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
