#include "update/relaunch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "bundle_fixture.h"
#include "core/fd.h"
#include "support/scoped_env.h"
#include "update/bundle_layout.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RelaunchTest, StartsTheBundlesExecutableByItsPathInASessionOfItsOwnWithTheTestProfile) {
  testing::TempDir temp;
  const fs::path bundle = temp.path() / "with spaces; and $(quotes)'\"" / kBundleName;
  // The stand-in executable says how it was started: its $0, its pid and session, the profile.
  testing::writeFileWithMode(
      bundle / kBundleExecutable,
      "#!/bin/sh\n"
      "set -- \"$0\" \"$$\" \"$(cut -d' ' -f6 /proc/$$/stat)\" \"${TOLVIN_TEST_PROFILE-unset}\"\n"
      "printf '%s\\n' \"$@\" > \"${1%/*}/started.tmp\" && mv \"${1%/*}/started.tmp\" "
      "\"${1%/*}/started\"\n",
      0755);
  testing::ScopedEnv env;
  env.set("TOLVIN_TEST_PROFILE", "kept");
  relaunchBundle(bundle);
  const fs::path started = bundle / "Contents/Linux/started";
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);  // waiting on another process, not timing behaviour
  const auto text = readFile(started.c_str());
  ASSERT_TRUE(text) << "the bundle was not started";
  std::istringstream lines(*text);
  std::string path, pid, session, profile;
  std::getline(lines, path);
  std::getline(lines, pid);
  std::getline(lines, session);
  std::getline(lines, profile);
  EXPECT_EQ(path, (bundle / kBundleExecutable).string());
  EXPECT_EQ(session, pid) << "it leads a session of its own";
  EXPECT_EQ(profile, "kept");
}

}  // namespace
}  // namespace tolvin
