// `tolvin` with a display, under the test profile: its window signs in to the local service and
// the computer is paired, with no other step, and the agent then polls with the new token.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/args.h"
#include "core/keychain.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/subprocess.h"
#include "support/devservice_process.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

// Fills in and sends the sign-in form when the window shows it.
constexpr const char* kSignInScript =
    "if (location.pathname === '/signin') {"
    " document.querySelector('input[name=user]').value = 'erin';"
    " document.querySelector('form').submit(); }";

TEST(DesktopWindowTest, ASignInInTheWindowPairsThisComputer) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display";
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path());
  const auto config = dir.path() / "config" / "app.tolvin.Tolvin.test";
  std::filesystem::create_directories(config);
  // Asked before: this test is about pairing, not the first-run question.
  std::ofstream(config / "settings.json")
      << Json{{"appURL", service.origin() + "/"}, {"agentsAsked", true}}.dump();
  const auto snapshot = dir.path() / "page.png";

  std::mutex mutex;
  std::string output;
  const auto collect = [&](std::string_view s) {
    std::lock_guard lock(mutex);
    output += s;
  };
  auto app = Subprocess::spawn(
      {.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin",
       .environment = environmentWith({{"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                       {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                       {"XDG_STATE_HOME", (dir.path() / "state").string()},
                                       {"TOLVIN_TEST_PROFILE", "1"},
                                       {"TOLVIN_TEST_JS", kSignInScript},
                                       {"TOLVIN_SNAPSHOT", snapshot.string()}}),
       .onOutput = collect,
       .onErrorOutput = collect});

  // Paired: the service has erin's device, and the agent has polled with its token.
  Json device;
  for (int i = 0; i < 300 && device.is_null(); ++i) {
    const Json state = service.admin("GET", "/admin/state", nullptr);
    for (const auto& d : state.value("devices", Json::array())) {
      if (d.value("lastPollMs", std::int64_t{0}) > 0) device = d;
    }
    if (device.is_null()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(device.is_null()) << output;
  EXPECT_TRUE(device["platform"].get<std::string>().starts_with("Linux ")) << device.dump();
  std::ifstream settings(config / "settings.json");
  EXPECT_EQ(Json::parse(settings)["server"], service.origin());
  LibsecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.test");
  const auto token = keychain.get("token");
  ASSERT_TRUE(token);

  // The snapshot hook wrote its picture and said so.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(mutex);
      if (output.find("snapshot " + service.origin() + "/\n") != std::string::npos) break;
    }
    std::this_thread::sleep_for(100ms);
  }
  app->signal(SIGTERM);
  ASSERT_TRUE(app->waitFor(10s));
  app->waitForOutput(5s);
  EXPECT_NE(output.find("snapshot " + service.origin() + "/\n"), std::string::npos) << output;
  EXPECT_TRUE(std::filesystem::exists(snapshot));
  EXPECT_EQ(output.find(*token), std::string::npos);  // the token never reaches the output
  keychain.set("token", std::nullopt);
}

}  // namespace
}  // namespace tolvin
