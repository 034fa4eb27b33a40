// A bundled tolvin updating itself end to end: scripts/bundle makes an older and a newer signed
// bundle, tolvin-devservice announces the newer one, and the older one, run under the test
// profile from a folder whose path has spaces, stages it, swaps itself for it and starts again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "core/args.h"
#include "platform/subprocess.h"
#include "support/bundles.h"
#include "support/devservice_process.h"
#include "support/temp_dir.h"
#include "update/bundle_layout.h"
#include "update/info_plist.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::bundle;
using testing::processesRunning;
using testing::waitUntil;

TEST(UpdateEndToEndTest, AnOlderBundleStagesTheNewerOneSwapsAndStartsItFromTheSamePath) {
  if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == '\0')
    GTEST_SKIP() << "the desktop application needs a display";
  testing::TempDir dir;
  const fs::path apps = dir.path() / "My Apps" / "with spaces";
  const fs::path release = dir.path() / "release";
  bundle("0.1.0", apps);
  bundle("9.9.9", release);
  const fs::path app = apps / kBundleName;
  ASSERT_EQ(bundleVersion(app), "0.1.0");

  testing::DevServiceProcess service(
      dir.path(), 2,
      {"--update-bundle", (release / "Tolvin.zip").string(), "--update-version", "9.9.9"});
  const fs::path config = dir.path() / "config";
  fs::create_directories(config / "app.tolvin.Tolvin.test");
  std::ofstream(config / "app.tolvin.Tolvin.test/settings.json")
      << Json{{"appURL", service.origin()}}.dump();
  const fs::path data = dir.path() / "data";
  const auto env = environmentWith({{"XDG_CONFIG_HOME", config.string()},
                                    {"XDG_DATA_HOME", data.string()},
                                    {"TOLVIN_TEST_PROFILE", ""},
                                    {"TOLVIN_TEST_AUTOUPDATE", ""}});
  const fs::path executable = app / kBundleExecutable;
  std::string output;
  auto older = Subprocess::spawn({.executable = executable.string(),
                                  .environment = env,
                                  .onOutput = [&](std::string_view s) { output += s; },
                                  .onErrorOutput = [&](std::string_view s) { output += s; }});
  const pid_t olderPid = older->pid();

  // The first check comes 8 s after launch; staging and the swap follow at once. The bound is
  // for an update that never comes, however busy the machine.
  const auto ended = older->waitFor(180s);
  older->waitForOutput(5s);
  ASSERT_TRUE(ended) << "the older version never installed the update: " << output;
  EXPECT_EQ(ended->code, 0) << output;
  EXPECT_EQ(bundleVersion(app), "9.9.9");

  // The newer version runs from the same path (a second after the older one ended).
  std::vector<pid_t> newer;
  EXPECT_TRUE(waitUntil(
      [&] {
        newer = processesRunning(executable);
        return !newer.empty();
      },
      120s))
      << "the newer version did not start";
  for (const pid_t pid : newer) {
    EXPECT_NE(pid, olderPid);
    // It is in a session of its own, detached from the one that started it.
    EXPECT_EQ(::getsid(pid), pid);
  }

  // Nothing is left of the older copy: not beside the bundle, not in the staging folder.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(apps)) beside.push_back(e.path().filename());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"Tolvin.app", "Tolvin.zip"}));
  EXPECT_FALSE(fs::exists(data / "Tolvin/Updates/9.9.9" / kBundleName));

  for (const pid_t pid : newer) ::kill(pid, SIGTERM);
  EXPECT_TRUE(waitUntil([&] { return processesRunning(executable).empty(); }, 120s));
}

}  // namespace
}  // namespace tolvin
