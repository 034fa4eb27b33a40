// The service misbehaving at the desktop application's own requests, against the real `tolvin`
// on the shared display: the session probe and the pairing request its page makes, and the
// quiet update check 8 s after start (the manifest, then the zip), with a full disk while the
// update is staged. Each case states what the person sees (found through the accessibility
// bus, as a screen reader would) and that nothing is left half-done.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/args.h"
#include "core/endpoints.h"
#include "core/keychain.h"
#include "core/sha256.h"
#include "faults/as_a_person.h"
#include "faults/fault_server.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/subprocess.h"
#include "support/bundles.h"
#include "support/captured_output.h"
#include "support/temp_dir.h"
#include "update/bundle_layout.h"
#include "update/info_plist.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::asAPerson;
using testing::Fault;
using testing::FaultServer;

constexpr const char* kToken = "fault-suite-desktop-token";
constexpr const char* kProfile = "app.tolvin.Tolvin.test";
const std::string kSession = endpoints::kSession;
const std::string kPair = endpoints::kPairSession;
const std::string kManifest = endpoints::kUpdateManifest;
const std::string kLister = std::string(TOLVIN_TESTS_DIR) + "/faults/service_faults_windows.py";

// The service's page: it asks for the gate and reloads when the test opens it (trying again
// while the service is down), so that each step of a test is one page load.
constexpr const char* kPage =
    "<!doctype html><title>Tolvin</title><p>Home</p><script>"
    "function next() {"
    "  fetch('/next', {cache: 'no-store'}).then(() => location.reload(),"
    "                                          () => setTimeout(next, 500));"
    "}"
    "next();"
    "</script>";

std::optional<std::string> storedToken() {
  LibsecretStore store;
  return Keychain(store, kProfile).get("token");
}

void forgetToken() {
  LibsecretStore store;
  Keychain(store, kProfile).set("token", std::nullopt);
}

// The showing windows of `tolvin` as the accessibility bus gives them: [{"role", "name",
// "labels"}]; with `text`, once a label reads it (at most `seconds`), else as they are.
Json showingWindows(const std::string& text = "", int seconds = 0) {
  std::string out;
  std::vector<std::string> args = {kLister, "tolvin"};
  if (!text.empty()) args.insert(args.end(), {text, std::to_string(seconds)});
  auto lister = Subprocess::spawn({.executable = "/usr/bin/python3",
                                   .args = args,
                                   .onOutput = [&](std::string_view s) { out += s; },
                                   .onErrorOutput = [](std::string_view) {}});
  lister->waitFor(std::chrono::seconds(seconds + 20));
  lister->waitForOutput(5s);
  return Json::parse(out, nullptr, false);
}

// The windows other than the application's main one (a frame): dialogs.
std::vector<Json> dialogs(const Json& windows) {
  std::vector<Json> found;
  for (const Json& w : windows.is_array() ? windows : Json::array()) {
    if (w.value("role", "") != "frame") found.push_back(w);
  }
  return found;
}

bool hasLabel(const Json& window, const std::string& text) {
  const Json labels = window.value("labels", Json::array());
  return std::find(labels.begin(), labels.end(), text) != labels.end();
}

// How the application is started: which program, and what runs it.
struct Launch {
  std::string executable = std::string(TOLVIN_BIN_DIR) + "/tolvin";
  // A command the program runs under, the program's path given as its last argument.
  std::vector<std::string> prefix;
  // A staged update is installed at once, without asking.
  bool installAtOnce = false;
};

// The desktop `tolvin` under the test profile with its folders in `dir`, talking to `origin`.
class DesktopApp {
 public:
  DesktopApp(const fs::path& dir, const std::string& origin, const Launch& launch = {})
      : settings_(dir / "config" / kProfile / "settings.json") {
    fs::create_directories(settings_.parent_path());
    // Asked before: the first-run question is not what these cases are about.
    std::ofstream(settings_) << Json{{"appURL", origin + "/"}, {"agentsAsked", true}}.dump();
    std::vector<std::pair<std::string, std::string>> variables = {
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_STATE_HOME", (dir / "state").string()},
        {"TOLVIN_TEST_PROFILE", "1"}};
    if (launch.installAtOnce) variables.emplace_back("TOLVIN_TEST_AUTOUPDATE", "1");
    std::vector<std::string> command = launch.prefix;
    command.push_back(launch.executable);
    process_ =
        Subprocess::spawn({.executable = command.front(),
                           .args = std::vector<std::string>(command.begin() + 1, command.end()),
                           .environment = environmentWith(variables),
                           .onOutput = output_.sink(),
                           .onErrorOutput = output_.sink()});
  }
  ~DesktopApp() {
    process_->signal(SIGTERM);
    // A modal dialog may hold the quit back: the next case needs the display to itself.
    if (!process_->waitFor(10s)) process_->signal(SIGKILL);
    process_->waitFor(10s);
  }
  bool running() const { return process_->running(); }
  Json settings() const {
    std::ifstream in(settings_);
    return Json::parse(in, nullptr, false);
  }
  std::string output() const { return output_.text(); }

 private:
  fs::path settings_;
  std::shared_ptr<Subprocess> process_;
  testing::Captured output_;
};

// One page load meets one fault at the session probe or at the pairing request: nothing is
// stored (no token, no paired user, no service), no pairing follows a failed probe, and the
// next page load probes again; once the service answers, the computer is paired for the user
// signed in here, never for the one another host names. Nothing is shown to the person (the
// page is the service's own). The steps run in order in one application, a page load each.
TEST(ServiceFaultsDesktopTest, AFailedSessionProbeOrPairingStoresNothingAndTheNextPageTriesAgain) {
  struct Step {
    const char* name;
    std::string path;
    Fault fault;
  };
  const std::vector<Step> steps = {
      {"probe: service down", kSession, Fault::kDown},
      {"probe: hung mid-body", kSession, Fault::kHungMidBody},
      {"probe: 500", kSession, Fault::kServerError},
      {"probe: garbage", kSession, Fault::kGarbage},
      {"probe: 401", kSession, Fault::kUnauthorized},
      {"probe: redirect to another host", kSession, Fault::kRedirectAway},
      {"pairing: service down", kPair, Fault::kDown},
      {"pairing: hung mid-body", kPair, Fault::kHungMidBody},
      {"pairing: 500", kPair, Fault::kServerError},
      {"pairing: garbage", kPair, Fault::kGarbage},
      {"pairing: 401", kPair, Fault::kUnauthorized},
      {"pairing: redirect to another host", kPair, Fault::kRedirectAway},
  };
  forgetToken();
  testing::TempDir dir;
  FaultServer server, elsewhere;
  server.answer("/", kPage, "text/html");
  server.answer(kSession, R"({"user":{"id":"erin"}})");
  server.answer(kPair, Json{{"token", kToken}}.dump());
  // Where a followed redirect would lead: another user, another token.
  elsewhere.answer(kSession, R"({"user":{"id":"mallory"}})");
  elsewhere.answer(kPair, R"({"token":"elsewhere-token"})");
  server.inject(steps[0].path, steps[0].fault, elsewhere.otherHostOrigin());
  DesktopApp app(dir.path(), server.origin());

  const auto nothingStored = [&] {
    EXPECT_FALSE(storedToken()) << "a token was stored";
    const Json settings = app.settings();
    EXPECT_FALSE(settings.contains("pairedUser")) << settings.dump();
    EXPECT_FALSE(settings.contains("server")) << settings.dump();
  };
  std::size_t probes = 0, pairs = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(step.name);
    // This step's page load: its probe, then, after a probe that answered, its pairing.
    ASSERT_TRUE(server.waitForArrivals(kSession, ++probes, 60s))
        << "the page did not probe: " << app.output();
    if (step.path == kPair) {
      ASSERT_TRUE(server.waitForArrivals(kPair, ++pairs, 30s))
          << "the page did not pair: " << app.output();
    }
    const bool last = i + 1 == steps.size();
    if (last) {
      // The next load pairs: what this fault left is looked at before it.
      if (step.fault != Fault::kHungMidBody && step.fault != Fault::kDown) {
        ASSERT_TRUE(server.waitForRequests(step.path, 1, 30s));
      }
      nothingStored();
    } else {
      server.inject(steps[i + 1].path, steps[i + 1].fault, elsewhere.otherHostOrigin());
    }
    server.openGate();
    // The next page load probes again: a request still unanswered ended with its page.
    ASSERT_TRUE(server.waitForArrivals(kSession, probes + 1, 60s))
        << "the next page did not probe: " << app.output();
    if (!last) nothingStored();
  }

  // The load after the last fault pairs, with the service's own token, for erin.
  ASSERT_TRUE(testing::waitUntil([] { return storedToken() == std::string(kToken); }, 30s))
      << app.output();
  EXPECT_TRUE(testing::waitUntil(
      [&] {
        const Json s = app.settings();
        return s.value("pairedUser", "") == "erin" && s.value("server", "") == server.origin();
      },
      10s))
      << app.settings().dump();
  // Each page load asked for a pairing once when its probe answered, never when it failed.
  auto probed = server.received(kSession);
  const auto paired = server.received(kPair);
  std::sort(probed.begin(), probed.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  ASSERT_EQ(probed.size(), steps.size() + 1);
  for (std::size_t load = 0; load < probed.size(); ++load) {
    const auto until = load + 1 < probed.size() ? probed[load + 1].at
                                                : std::chrono::steady_clock::time_point::max();
    const auto asked = std::count_if(paired.begin(), paired.end(), [&](const auto& p) {
      return p.at > probed[load].at && p.at < until;
    });
    const bool probeAnswered = load == steps.size() || steps[load].path == kPair;
    EXPECT_EQ(asked, probeAnswered ? 1 : 0)
        << "page load " << load << (load < steps.size() ? steps[load].name : " after the last");
  }
  const Json windows = showingWindows();
  EXPECT_TRUE(dialogs(windows).empty()) << "a dialog came up: " << windows.dump();
  EXPECT_TRUE(app.running()) << app.output();
  EXPECT_EQ(app.output().find(kToken), std::string::npos) << "the token was printed";
  forgetToken();
}

// The zip the manifest below announces: bytes of no bundle, as only a download that fails is
// looked at here (a staged update is the end-to-end update test's).
constexpr const char* kZipPath = "/Tolvin.zip";
const std::string kZipBytes = "PK not a real archive";

std::string manifestFor(const std::string& origin, const std::string& digest) {
  return Json{{"version", "9.9.9"},
              {"zip", origin + kZipPath},
              {"sha256", digest},
              {"url", origin + "/download"}}
      .dump();
}

// The quiet check 8 s after start meets one fault at the manifest or at the zip: the person
// sees nothing (no dialog), no staging folder is left, the application runs on, and a manifest
// redirected to another host is not followed there. One application per case: the check runs
// once at start.
TEST(ServiceFaultsDesktopTest, AQuietUpdateCheckThatMeetsAFaultShowsNothingAndLeavesNothing) {
  struct Case {
    const char* name;
    std::string path;
    Fault fault;
  };
  const Case cases[] = {
      {"manifest: service down", kManifest, Fault::kDown},
      {"manifest: garbage", kManifest, Fault::kGarbage},
      {"manifest: redirect to another host", kManifest, Fault::kRedirectAway},
      {"zip: 500", kZipPath, Fault::kServerError},
      {"zip: connection cut after the request", kZipPath, Fault::kCutAfterRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    FaultServer server, elsewhere;
    server.answer("/", "<!doctype html><title>Tolvin</title><p>Home</p>", "text/html");
    server.answer(kManifest, manifestFor(server.origin(), sha256Hex(kZipBytes)));
    server.answer(kZipPath, kZipBytes, "application/zip");
    elsewhere.answer(kManifest, manifestFor(elsewhere.origin(), sha256Hex(kZipBytes)));
    server.inject(c.path, c.fault, elsewhere.otherHostOrigin());
    DesktopApp app(dir.path(), server.origin());

    ASSERT_TRUE(server.waitForArrivals(c.path, 1, 60s)) << "no update check: " << app.output();
    if (c.fault != Fault::kDown) {
      ASSERT_TRUE(server.waitForRequests(c.path, 1, 30s));
    }
    const Json windows = showingWindows();
    ASSERT_TRUE(windows.is_array());
    EXPECT_TRUE(dialogs(windows).empty()) << "a dialog came up: " << windows.dump();
    EXPECT_FALSE(fs::exists(dir.path() / "data/Tolvin/Updates/9.9.9")) << "a staging folder";
    EXPECT_TRUE(elsewhere.received(kManifest).empty()) << "the redirect was followed";
    EXPECT_TRUE(app.running()) << app.output();
  }
}

// Names and sizes of everything in `folder`, for a before and after.
std::map<std::string, std::uintmax_t> contents(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    found[fs::relative(e.path(), folder)] = e.is_regular_file() ? e.file_size() : 0;
  }
  return found;
}

// A bundled application under a file-size limit the zip passes (the disk full as the update is
// staged): the update is refused with the manual-download dialog saying why, even after a
// quiet check, no staging folder is left and the running bundle is untouched.
TEST(ServiceFaultsDesktopTest, ADiskFullWhileStagingRefusesTheUpdateWithTheDialog) {
  testing::TempDir dir;
  const fs::path apps = dir.path() / "Apps";
  testing::bundle("0.1.0", apps);
  const fs::path app = apps / kBundleName;
  const fs::path zip = apps / "Tolvin.zip";
  const auto zipSize = fs::file_size(zip);
  std::ifstream in(zip, std::ios::binary);
  const std::string zipBytes((std::istreambuf_iterator<char>(in)), {});
  const auto before = contents(app);

  FaultServer server;
  server.answer("/", "<!doctype html><title>Tolvin</title><p>Home</p>", "text/html");
  server.answer(kManifest, manifestFor(server.origin(), sha256Hex(zipBytes)));
  server.answer(kZipPath, zipBytes, "application/zip");
  // A quarter of the zip in the blocks of 512 bytes sh counts (half in those of 1024).
  DesktopApp running(
      dir.path(), server.origin(),
      {.executable = (app / kBundleExecutable).string(),
       .prefix = {"/bin/sh", "-c",
                  "ulimit -f " + std::to_string(zipSize / 2048) + " && exec \"$0\""}});

  ASSERT_TRUE(server.waitForRequests(kZipPath, 1, 60s)) << running.output();
  const std::string why =
      "There isn't enough free disk space for Tolvin to update itself. Download the new version "
      "and install it in place of this one.";
  const Json windows = showingWindows(why, 30);
  const auto shown = dialogs(windows);
  ASSERT_EQ(shown.size(), 1u) << "no dialog: " << windows.dump() << running.output();
  EXPECT_TRUE(hasLabel(shown[0], why)) << windows.dump();
  EXPECT_TRUE(hasLabel(shown[0], "Tolvin 9.9.9 is available")) << windows.dump();
  EXPECT_FALSE(fs::exists(dir.path() / "data/Tolvin/Updates/9.9.9")) << "a staging folder";
  EXPECT_EQ(contents(app), before);
  EXPECT_EQ(bundleVersion(app), "0.1.0");
  EXPECT_TRUE(running.running()) << running.output();
}

void fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

// The staging place of the offered version broken before the application starts: `data` is
// the data folder, `outside` a folder of the person's that a followed link would reach.
struct BrokenStaging {
  const char* name;
  std::function<void(const fs::path& data, const fs::path& outside)> make;
  // Whether the update is still staged and installed (else the quiet check shows nothing).
  bool installs;
};

// The same bundle, copied with its permission bits (they are signed).
void copyBundle(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy(from, to, fs::copy_options::recursive);
}

// The staging place of the offered version is broken before the bundled application starts:
// left over as a pipe, a 100 MB file, a link to another folder or a folder of junk (a pipe where
// the zip goes, a half-unpacked bundle, a folder without write permission), and the quiet check
// stages and installs the update over it; with the updates folder read-only or the data
// folder's `Tolvin` a link, the check shows nothing and the application runs on, answering.
// Either way nothing outside is touched (a link's target stays as it was) and no junk stays.
TEST(ServiceFaultsDesktopTest, ABrokenStagingPlaceIsClearedOrTheUpdateIsLeftQuietly) {
  const BrokenStaging cases[] = {
      {"a pipe", [](const fs::path& data, const fs::path&) { fifo(data / "Tolvin/Updates/9.9.9"); },
       true},
      {"a file of 100 MB",
       [](const fs::path& data, const fs::path&) {
         const fs::path file = data / "Tolvin/Updates/9.9.9";
         fs::create_directories(file.parent_path());
         std::ofstream(file) << "junk";
         fs::resize_file(file, 100u << 20);
       },
       true},
      {"a link to a folder outside",
       [](const fs::path& data, const fs::path& outside) {
         fs::create_directories(data / "Tolvin/Updates");
         fs::create_directory_symlink(outside, data / "Tolvin/Updates/9.9.9");
       },
       true},
      {"a folder of junk",
       [](const fs::path& data, const fs::path&) {
         const fs::path folder = data / "Tolvin/Updates/9.9.9";
         fifo(folder / "Tolvin.zip");
         fs::create_directories(folder / kBundleName / "Contents");
         std::ofstream(folder / kBundleName / "Contents/Info.plist") << "<plist";
         fs::create_directories(folder / "locked");
         std::ofstream(folder / "locked/file") << "junk";
         fs::permissions(folder / "locked", fs::perms(0500));
       },
       true},
      {"the updates folder read-only",
       [](const fs::path& data, const fs::path&) {
         fs::create_directories(data / "Tolvin/Updates");
         fs::permissions(data / "Tolvin/Updates", fs::perms(0500));
       },
       false},
      {"Tolvin a link",
       [](const fs::path& data, const fs::path& outside) {
         fs::create_directories(outside / "Updates/9.9.9");
         std::ofstream(outside / "Updates/9.9.9/Tolvin.zip") << "the person's";
         fs::create_directories(data);
         fs::create_directory_symlink(outside, data / "Tolvin");
       },
       false},
  };
  testing::TempDir made;
  testing::bundle("0.1.0", made.path() / "older");
  testing::bundle("9.9.9", made.path() / "release");
  std::ifstream in(made.path() / "release/Tolvin.zip", std::ios::binary);
  const std::string zipBytes((std::istreambuf_iterator<char>(in)), {});

  for (const BrokenStaging& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path app = dir.path() / "Apps" / kBundleName;
    copyBundle(made.path() / "older" / kBundleName, app);
    const fs::path data = dir.path() / "data", outside = dir.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "kept") << "the person's file";
    c.make(data, outside);
    const auto before = contents(outside);
    const fs::path staging = data / "Tolvin/Updates/9.9.9";

    FaultServer server;
    server.answer("/", "<!doctype html><title>Tolvin</title><p>Home</p>", "text/html");
    server.answer(kManifest, manifestFor(server.origin(), sha256Hex(zipBytes)));
    server.answer(kZipPath, zipBytes, "application/zip");
    const fs::path executable = app / kBundleExecutable;
    DesktopApp running(
        dir.path(), server.origin(),
        {.executable = executable.string(), .prefix = asAPerson(), .installAtOnce = true});

    if (c.installs) {
      EXPECT_TRUE(testing::waitUntil([&] { return bundleVersion(app) == "9.9.9"; }, 60s))
          << "not installed: " << running.output();
      // The new version starts a second after the old one quits: it is stopped here.
      std::vector<pid_t> newer;
      EXPECT_TRUE(testing::waitUntil(
          [&] { return !(newer = testing::processesRunning(executable)).empty(); }, 30s))
          << "the new version did not start: " << running.output();
      for (const pid_t pid : newer) ::kill(pid, SIGTERM);
      EXPECT_TRUE(
          testing::waitUntil([&] { return testing::processesRunning(executable).empty(); }, 30s));
      // No junk and no old copy stays in the staging place.
      const bool cleared =
          !fs::exists(fs::symlink_status(staging)) ||
          (fs::is_directory(fs::symlink_status(staging)) && !fs::exists(staging / kBundleName) &&
           !fs::exists(staging / "locked") && !fs::is_fifo(staging / "Tolvin.zip"));
      EXPECT_TRUE(cleared) << "left in the staging place: " << Json(contents(staging)).dump();
    } else {
      ASSERT_TRUE(server.waitForRequests(kManifest, 1, 60s)) << running.output();
      // The application answers the accessibility bus with its window, and nothing else.
      const Json windows = showingWindows();
      ASSERT_TRUE(windows.is_array()) << running.output();
      EXPECT_EQ(windows.size() - dialogs(windows).size(), 1u) << "no window: " << windows.dump();
      EXPECT_TRUE(dialogs(windows).empty()) << "a dialog came up: " << windows.dump();
      EXPECT_TRUE(server.received(kZipPath).empty()) << "downloaded with nowhere to stage it";
      EXPECT_EQ(bundleVersion(app), "0.1.0");
      EXPECT_TRUE(running.running()) << running.output();
      if (!fs::is_symlink(data / "Tolvin")) {
        EXPECT_FALSE(fs::exists(staging)) << "a staging folder";
      }
    }
    EXPECT_EQ(contents(outside), before) << "a folder outside was touched";
    std::error_code ignored;
    fs::permissions(data / "Tolvin/Updates", fs::perms::owner_all, fs::perm_options::add, ignored);
  }
}

}  // namespace
}  // namespace tolvin
