// The tolvin executable's own options, run as a person or a script runs them: in the build
// folder and copied into a bundle.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "platform/subprocess.h"
#include "support/temp_dir.h"
#include "update/bundle_fixture.h"
#include "update/bundle_layout.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The code stays -1 when the process did not finish in time or was ended by a signal, so it cannot
// be mistaken for a real exit status.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Starts the executable and collects both streams through callbacks that write into the local
// result. The exit is awaited first and then the remaining output, since a process can be gone
// while its last bytes still wait in the pipes.
Outcome run(const fs::path& executable, std::vector<std::string> args) {
  Outcome result;
  auto process = Subprocess::spawn({.executable = executable.string(),
                                    .args = std::move(args),
                                    .onOutput = [&](std::string_view s) { result.out += s; },
                                    .onErrorOutput = [&](std::string_view s) { result.err += s; }});
  const auto status = process->waitFor(60s);
  process->waitForOutput(5s);
  if (status && !status->signaled) result.code = status->code;
  return result;
}

const fs::path kBuilt = fs::path(TOLVIN_BIN_DIR) / "tolvin";

TEST(CommandLineTest, VersionIsTheRunningBundlesElseTheBuilds) {
  EXPECT_EQ(run(kBuilt, {"--version"}).out, std::string(TOLVIN_VERSION) + "\n");

  struct Case {
    const char* what;
    std::optional<std::string> label;  // the bundle's CFBundleShortVersionString
    std::string printed;
  };
  // The same executable prints the label of the bundle around it, or its own built-in version when
  // that bundle names none.
  const Case cases[] = {
      {"a labelled bundle", "7.8.10", "7.8.10\n"},
      {"a bundle without a version", std::nullopt, std::string(TOLVIN_VERSION) + "\n"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    // The space in the path checks that the executable finds its bundle in a folder with such a
    // name.
    const fs::path bundle = dir.path() / "with spaces" / kBundleName;
    testing::writeFileWithMode(bundle / kBundleInfoPlist, testing::infoPlist(c.label));
    fs::create_directories(bundle / "Contents/Linux");
    // A real copy, so that the running executable's own location lies inside the bundle.
    fs::copy_file(kBuilt, bundle / kBundleExecutable);
    const Outcome r = run(bundle / kBundleExecutable, {"--version"});
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(r.out, c.printed) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

TEST(CommandLineTest, HelpListsEveryModeAndAWrongArgumentGetsTheListOnStandardError) {
  const Outcome help = run(kBuilt, {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  // The two spaces before and the one after tie the match to an entry of the list, not to a
  // mention in a sentence.
  for (const char* mode : {"tolvin --background", "tolvin --headless", "tolvin pair --server URL",
                           "tolvin doctor", "tolvin history", "tolvin --version", "tolvin --help"})
    EXPECT_NE(help.out.find(std::string("  ") + mode + " "), std::string::npos) << mode;

  // A misspelt option, a surplus argument and an argument to a mode that takes none; the
  // misspelling is deliberate.
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--verison"}, {"--version", "extra"}, {"--headless", "x"}}) {
    const Outcome r = run(kBuilt, wrong);
    EXPECT_EQ(r.code, 2) << wrong[0];
    EXPECT_EQ(r.out, "") << wrong[0];
    EXPECT_EQ(r.err, help.out) << wrong[0];
  }
}

// `tolvin pair` fed far more than a token (64 MiB of zeros, as from `< /dev/zero`): it reads no
// more than a token and its line end may be, refuses it and stores nothing.
TEST(CommandLineTest, PairRefusesAnInputLongerThanATokenWithoutReadingIt) {
  testing::TempDir dir;
  Outcome result;
  // The executable's path is passed as $0, so the script needs no escaping of it. A shell pipeline
  // reports the status of its last command, so the code checked below is that of tolvin and not of
  // head, which may be cut off early.
  auto process = Subprocess::spawn(
      {.executable = "/bin/sh",
       .args = {"-c", "head -c 67108864 /dev/zero | \"$0\" pair --server http://127.0.0.1:9",
                kBuilt.string()},
       .environment = environmentWith(
           {{"XDG_CONFIG_HOME", dir.path().string()}, {"TOLVIN_TEST_PROFILE", "1"}}),
       .onOutput = [&](std::string_view s) { result.out += s; },
       .onErrorOutput = [&](std::string_view s) { result.err += s; }});
  const auto status = process->waitFor(60s);
  process->waitForOutput(5s);
  // Stops the test here, because the next lines dereference the status.
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->signaled);
  EXPECT_EQ(status->code, 2);
  EXPECT_EQ(result.err,
            "tolvin pair: standard input holds more than a device token (one line of printable "
            "text, at most 4096 bytes); nothing was stored\n");
  // The test profile has its own folder below XDG_CONFIG_HOME; no settings file there means that
  // the pairing was not recorded.
  EXPECT_FALSE(fs::exists(dir.path() / "app.tolvin.Tolvin.test" / "settings.json"));
}

}  // namespace
}  // namespace tolvin
