// A bundled tolvin updating itself end to end: scripts/bundle makes an older and a newer signed
// bundle, tolvin-devservice announces the newer one, and the older one, run under the test
// profile from a folder whose path has spaces (or installed for one user by
// scripts/install-user), stages it, swaps itself for it and starts again.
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

// Runs `launcher`, which starts the bundle `app` at version 0.1.0, under the test profile with
// the service offering 9.9.9 from `release`, until the bundle at the same path is 9.9.9 and
// runs again; `beside` is what its folder holds once it has.
void expectUpdatesItselfInPlace(const fs::path& dir, const fs::path& release, const fs::path& app,
                                const fs::path& launcher, std::vector<std::string> beside,
                                const std::vector<std::pair<std::string, std::string>>& extraEnv) {
  ASSERT_EQ(bundleVersion(app), "0.1.0");
  testing::DevServiceProcess service(
      dir, 2, {"--update-bundle", (release / "Tolvin.zip").string(), "--update-version", "9.9.9"});
  const fs::path config = dir / "config";
  fs::create_directories(config / "app.tolvin.Tolvin.test");
  std::ofstream(config / "app.tolvin.Tolvin.test/settings.json")
      << Json{{"appURL", service.origin()}}.dump();
  const fs::path data = dir / "data";
  std::vector<std::pair<std::string, std::string>> variables = {
      {"XDG_CONFIG_HOME", config.string()},
      {"XDG_DATA_HOME", data.string()},
      {"TOLVIN_TEST_PROFILE", ""},
      {"TOLVIN_TEST_AUTOUPDATE", ""}};
  variables.insert(variables.end(), extraEnv.begin(), extraEnv.end());
  const fs::path executable = app / kBundleExecutable;
  std::string output;
  auto older = Subprocess::spawn({.executable = launcher.string(),
                                  .environment = environmentWith(variables),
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
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(app.parent_path()))
    found.push_back(e.path().filename());
  std::sort(found.begin(), found.end());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(found, beside);
  EXPECT_FALSE(fs::exists(data / "Tolvin/Updates/9.9.9" / kBundleName));

  for (const pid_t pid : newer) ::kill(pid, SIGTERM);
  EXPECT_TRUE(waitUntil([&] { return processesRunning(executable).empty(); }, 120s));
}

bool hasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

TEST(UpdateEndToEndTest, AnOlderBundleStagesTheNewerOneSwapsAndStartsItFromTheSamePath) {
  if (!hasDisplay()) GTEST_SKIP() << "the desktop application needs a display";
  testing::TempDir dir;
  const fs::path apps = dir.path() / "My Apps" / "with spaces";
  bundle("0.1.0", apps);
  bundle("9.9.9", dir.path() / "release");
  const fs::path app = apps / kBundleName;
  expectUpdatesItselfInPlace(dir.path(), dir.path() / "release", app, app / kBundleExecutable,
                             {"Tolvin.app", "Tolvin.zip"}, {});
}

// Installed for one user by scripts/install-user, and started by its command in ~/.local/bin.
TEST(UpdateEndToEndTest, ABundleInstalledForOneUserUpdatesItselfThere) {
  if (!hasDisplay()) GTEST_SKIP() << "the desktop application needs a display";
  testing::TempDir dir;
  bundle("0.1.0", dir.path() / "downloaded");
  bundle("9.9.9", dir.path() / "release");
  const fs::path home = dir.path() / "home with spaces";
  fs::create_directories(home);
  std::string output;
  auto install = Subprocess::spawn({.executable = std::string(TOLVIN_SCRIPTS_DIR) + "/install-user",
                                    .args = {(dir.path() / "downloaded/Tolvin.zip").string()},
                                    .environment = environmentWith({{"HOME", home.string()}}),
                                    .onOutput = [&](std::string_view s) { output += s; },
                                    .onErrorOutput = [&](std::string_view s) { output += s; }});
  const auto installed = install->waitFor(120s);
  install->waitForOutput(5s);
  ASSERT_TRUE(installed && installed->code == 0) << output;
  expectUpdatesItselfInPlace(dir.path(), dir.path() / "release",
                             home / ".local/share/Tolvin" / kBundleName, home / ".local/bin/tolvin",
                             {"Tolvin.app"}, {{"HOME", home.string()}});
}

// `tolvin doctor` asks what the updater asks: whether its build has a key to check updates with.
// The executable of a test build has none (only the test build of the desktop module pins the
// throwaway key; a release's executable and module share one), so the doctor, run from a bundled
// copy of it, says that it never replaces itself.
TEST(UpdateEndToEndTest, TheDoctorOfACopyWithoutAnUpdateKeySaysItNeverReplacesItself) {
  testing::TempDir dir;
  bundle("0.1.0", dir.path() / "Apps");
  const fs::path config = dir.path() / "config";
  fs::create_directories(config / "app.tolvin.Tolvin.test");
  // No service: the doctor's look at it ends at once.
  std::ofstream(config / "app.tolvin.Tolvin.test/settings.json")
      << Json{{"appURL", "http://127.0.0.1:1"}}.dump();
  std::string out;
  auto doctor = Subprocess::spawn(
      {.executable = (dir.path() / "Apps" / kBundleName / kBundleExecutable).string(),
       .args = {"doctor", "--json"},
       .environment = environmentWith({{"XDG_CONFIG_HOME", config.string()},
                                       {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                       {"TOLVIN_TEST_PROFILE", ""}}),
       .onOutput = [&](std::string_view s) { out += s; }});
  const auto ended = doctor->waitFor(60s);  // bounded checks: seconds on a busy machine
  if (!ended) {
    doctor->signal(SIGKILL);
    doctor->wait();
  }
  doctor->waitForOutput(5s);
  ASSERT_TRUE(ended) << out;
  const Json report = Json::parse(out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << out;
  Json update;
  for (const Json& check : report["checks"]) {
    if (check["check"] == "self-update") update = check;
  }
  ASSERT_TRUE(update.is_object()) << out;
  EXPECT_EQ(update["ok"], false) << update.dump();
  EXPECT_NE(update["text"].get<std::string>().find("so Tolvin never replaces"), std::string::npos)
      << update.dump();
}

}  // namespace
}  // namespace tolvin
