// A keyring that has hung: it holds the Secret Service's name on a session bus of the test's
// own and answers nothing. Each message libsecret sends it would wait for a D-Bus time-out.
#include <gtest/gtest.h>

#include <chrono>

#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "fakes/fake_display.h"
#include "fakes/fake_sleeper.h"
#include "fakes/fake_workspace.h"
#include "platform/http.h"
#include "platform/linux/secret_store_libsecret.h"
#include "support/private_bus.h"
#include "support/silent_service.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
namespace st = agent_state;
using Clock = std::chrono::steady_clock;

TEST(SilentKeyringTest, TheMainThreadNeverWaitsAndThePollThreadOnlyForTheLimit) {
  testing::PrivateBus bus;
  ASSERT_NE(bus.connection(), nullptr);
  testing::SilentService keyring("org.freedesktop.secrets");
  constexpr auto kLimit = 4s;
  LibsecretStore store(kLimit);
  const Keychain keychain(store, "app.tolvin.Tolvin.silent-test");
  testing::TempDir dir;
  Prefs prefs(dir.path() / "settings.json");
  testing::FakeSleeper sleeper;
  MainQueue queue(g_main_context_default());
  Http http;
  const auto coder =
      std::make_shared<LocalCoder>(CoderContext{prefs, sleeper, dir.path().string(), "/bin/true"});
  testing::FakeDisplay display;
  testing::FakeWorkspace workspace;
  testing::FakePermissions permissions;
  const auto agent = std::make_shared<DeviceAgent>(
      AgentContext{prefs, keychain, sleeper, queue, http, *coder, display, workspace, permissions});
  prefs.setString("server", "http://127.0.0.1:9");

  // What the main thread does with the token (the status menu, the agents' switch): at once,
  // knowing nothing yet, while the keyring is asked in the background.
  const auto start = Clock::now();
  EXPECT_EQ(agent->knownToken(), KnownSecret{});
  agent->setPaused(false);
  EXPECT_EQ(agent->state(), st::kNotSetUp);
  EXPECT_LT(Clock::now() - start, kLimit * 3 / 4);  // far below it, even on a busy machine

  // The poll thread waits for the keyring once, for the limit at most, and carries on as with
  // no token.
  const auto cycle = Clock::now();
  agent->cycle();
  EXPECT_LT(Clock::now() - cycle, 5 * kLimit);
  EXPECT_EQ(agent->state(), st::kNotSetUp);
  EXPECT_EQ(sleeper.pauses(), std::vector<std::chrono::microseconds>{3s});
  EXPECT_FALSE(keyring.calls().empty());  // it was asked, and never answered
}

}  // namespace
}  // namespace tolvin
