#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "build_config.h"
#include "bundle_fixture.h"
#include "core/base64.h"
#include "core/fd.h"
#include "platform/subprocess.h"
#include "update/code_resources.h"
#include "update/signature.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ToolRun {
  int status = -1;
  std::string out, err;
};

ToolRun runSign(const std::vector<std::string>& args) {
  ToolRun run;
  std::mutex mutex;
  SpawnOptions options;
  options.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin-sign";
  options.args = args;
  options.onOutput = [&](std::string_view s) {
    const std::lock_guard lock(mutex);
    run.out += s;
  };
  options.onErrorOutput = [&](std::string_view s) {
    const std::lock_guard lock(mutex);
    run.err += s;
  };
  const auto child = Subprocess::spawn(std::move(options));
  const auto status = child->waitFor(120s);
  EXPECT_TRUE(status);
  child->waitForOutput(5s);
  const std::lock_guard lock(mutex);
  run.status = status ? status->code : -1;
  return run;
}

TEST(SignToolTest, MakesAKeyAndSignsABundleThatVerifies) {
  testing::BundleFixture fixture;
  const fs::path key = fixture.folder() / "release key.pem";
  const ToolRun keygen = runSign({"--keygen", key.string()});
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  EXPECT_EQ(fs::status(key).permissions(), fs::perms(0600));
  ASSERT_FALSE(keygen.out.empty());
  const std::string publicKey = keygen.out.substr(0, keygen.out.size() - 1);
  EXPECT_EQ(keygen.out.back(), '\n');
  EXPECT_EQ(base64Decode(publicKey).value_or("").size(), 32u) << keygen.out;
  EXPECT_EQ(keygen.out.find("PRIVATE"), std::string::npos);

  const ToolRun sign = runSign({"--key", key.string(), fixture.bundle().string()});
  ASSERT_EQ(sign.status, 0) << sign.err;
  EXPECT_EQ(sign.out, "");
  EXPECT_TRUE(signedByVelko(fixture.bundle(), {publicKey, TOLVIN_APP_ID, TOLVIN_TEAM_ID}));

  const ToolRun other = runSign({"--key", key.string(), "--team", "OTHERTEAM0", "--identifier",
                                 "x.y", fixture.bundle().string()});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_TRUE(signedByVelko(fixture.bundle(), {publicKey, "x.y", "OTHERTEAM0"}));
}

TEST(SignToolTest, ErrorsAreOneLineAndNeverShowTheKey) {
  testing::BundleFixture fixture;
  const fs::path key = fixture.folder() / "key.pem";
  ASSERT_EQ(runSign({"--keygen", key.string()}).status, 0);
  const std::string pem = *readFile(key.c_str());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  const fs::path readable = fixture.folder() / "readable.pem";
  fs::copy_file(key, readable);
  fs::permissions(readable, fs::perms(0644));
  const Case cases[] = {
      {"no arguments", {}, 2},
      {"an unknown option", {"--sign", key.string(), fixture.bundle().string()}, 2},
      {"no bundle", {"--key", key.string()}, 2},
      {"keygen over an existing key", {"--keygen", key.string()}, 1},
      {"a missing key",
       {"--key", (fixture.folder() / "none").string(), fixture.bundle().string()},
       1},
      {"a key others can read", {"--key", readable.string(), fixture.bundle().string()}, 1},
      {"a missing bundle", {"--key", key.string(), (fixture.folder() / "none.app").string()}, 1},
      {"a bundle that is a file", {"--key", key.string(), key.string()}, 1},
  };
  for (const Case& c : cases) {
    const ToolRun run = runSign(c.args);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    ASSERT_FALSE(run.err.empty()) << c.what;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.what << ": " << run.err;
    EXPECT_EQ(run.err.find("PRIVATE KEY"), std::string::npos) << c.what;
    EXPECT_EQ(run.err.find(pem.substr(28, 40)), std::string::npos) << c.what;
  }
  EXPECT_EQ(*readFile(key.c_str()), pem);  // never replaced
  EXPECT_FALSE(fs::exists(fixture.bundle() / kCodeResourcesPath));
}

}  // namespace
}  // namespace tolvin
