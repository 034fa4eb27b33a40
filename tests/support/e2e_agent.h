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
#include "support/own_x_server.h"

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

}  // namespace tolvin::testing
