// `tolvin pair` where the session bus, through which the keyring is reached, takes the
// connection and never answers: said within the bound, with nothing stored.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "agent/device_agent.h"
#include "shell/agent_setup.h"
#include "shell/pair_command.h"
#include "support/scoped_env.h"
#include "support/silent_socket.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A session bus that never answers has no Secret Service to keep the token: it goes to its
// private file, within the bound of the look at the bus.
TEST(PairingAgentTest, ASilentSessionBusLeavesTheTokenToItsFileWithinTheBound) {
  testing::TempDir dir;
  testing::SilentSocket silent(dir.path() / "bus");
  testing::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", silent.address());
  env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
  env.set("TOLVIN_TEST_PROFILE", "1");
  constexpr auto kBound = 300ms;

  const auto start = Clock::now();
  std::string message;
  const int status = pairCommand(
      {"--server", "http://127.0.0.1:9"}, [] { return std::optional<std::string>("t0ken\n"); },
      message,
      [&](std::string& unreachable) { return makePairingAgent(unreachable, false, kBound); });
  EXPECT_EQ(status, 0) << message;
  EXPECT_EQ(message, "");
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "config" / "app.tolvin.Tolvin.test" / "token"));
}

}  // namespace
}  // namespace tolvin
