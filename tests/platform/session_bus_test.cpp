// The session bus when there is none, and when a socket takes the connection and never answers
// (a daemon that hangs): each costs the bound at most, the keyring reached through it fails at
// once after that, and no bus is ever started through the display. One process per test: GLib
// keeps the runtime folder it first finds.
#include "platform/linux/session_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/linux/secret_store_libsecret.h"
#include "support/fake_dbus_launch.h"
#include "support/scoped_env.h"
#include "support/silent_socket.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SessionBusTest, ASocketThatNeverAnswersIsGivenUpAfterTheLimit) {
  testing::TempDir dir;
  testing::SilentSocket silent(dir.path() / "bus");
  testing::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", silent.address());
  constexpr auto kLimit = 300ms;

  const auto start = Clock::now();
  const SessionBus bus = sessionBus(kLimit);
  const auto took = Clock::now() - start;
  EXPECT_EQ(bus.connection, nullptr);
  EXPECT_EQ(bus.failure,
            "the session bus at " + silent.address() + " did not answer within 300 ms");
  EXPECT_GE(took, kLimit);
  EXPECT_LT(took, 10 * kLimit);  // far below for ever, even on a busy machine

  // The keyring behind it: its store gives up on the bus once, then fails each call at once.
  const auto made = Clock::now();
  LibsecretStore store(kLimit);
  EXPECT_FALSE(store.lookup("app.tolvin.Tolvin.silent-bus", "token").answered);
  store.remove("app.tolvin.Tolvin.silent-bus", "token");
  store.add("app.tolvin.Tolvin.silent-bus", "token", "never-stored");
  EXPECT_FALSE(store.lookup("app.tolvin.Tolvin.silent-bus", "token").answered);
  EXPECT_EQ(store.changes(), std::nullopt);
  EXPECT_LT(Clock::now() - made, 10 * kLimit);
}

// GLib, finding no bus where a display is set, would run dbus-launch to start one through X11
// and can wait on it for ever. Here the bus is said to be missing at once, and nothing is run.
TEST(SessionBusTest, WithADisplayButNoBusNoneIsStarted) {
  testing::TempDir dir;
  testing::FakeDbusLaunch launcher(dir.path() / "bin");
  const std::filesystem::path runtime = dir.path() / "runtime";
  std::filesystem::create_directories(runtime);
  testing::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  env.set("XDG_RUNTIME_DIR", runtime.string());
  env.set("DISPLAY", ":59731");
  env.set("PATH", launcher.path());

  EXPECT_EQ(sessionBusAddress(), std::nullopt);
  const auto start = Clock::now();
  const SessionBus bus = sessionBus();
  EXPECT_EQ(bus.connection, nullptr);
  EXPECT_EQ(bus.failure,
            "there is no session bus (DBUS_SESSION_BUS_ADDRESS is not set and "
            "there is no " +
                (runtime / "bus").string() + ")");
  LibsecretStore store;  // with the whole bound of its calls, yet failing at once
  EXPECT_FALSE(store.lookup("app.tolvin.Tolvin.no-bus", "token").answered);
  store.add("app.tolvin.Tolvin.no-bus", "token", "never-stored");
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(launcher.ran()) << "a bus was started through the display";

  // The runtime folder's socket is the bus GLib takes when the variable is not set.
  const testing::SilentSocket socket(runtime / "bus");
  EXPECT_EQ(sessionBusAddress(), "unix:path=" + (runtime / "bus").string());
}

}  // namespace
}  // namespace tolvin
