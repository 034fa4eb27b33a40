// The settings program is looked up on PATH and started in a session of its own.
#include "onboarding/settings_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

TEST(OpenSettingsProgram, StartsTheNotificationSettingsFoundOnThePathInItsOwnSession) {
  testing::TempDir dir;
  const auto seen = dir.path() / "seen";
  const auto program = dir.path() / "gnome-control-center";
  {
    std::ofstream script(program);
    // Its arguments, and whether it leads a session of its own (its session id is its pid).
    script << "#!/bin/sh\nsid=$(ps -o sid= -p $$ | tr -d ' ')\n"
           << "echo \"$* $([ \"$sid\" = \"$$\" ] && echo own || echo shared)\" > '" << seen.string()
           << ".tmp' && mv '" << seen.string() << ".tmp' '" << seen.string() << "'\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  testing::ScopedEnv env;
  env.set("PATH", dir.path().string() + ":/usr/bin:/bin");

  EXPECT_FALSE(openSettingsProgram(PermissionKind::screenRecording));
  EXPECT_FALSE(openSettingsProgram(PermissionKind::accessibility));
  ASSERT_TRUE(openSettingsProgram(PermissionKind::notifications));
  // The child runs on its own: wait for its note (a bound, not a measured time).
  for (int i = 0; i < 500 && !std::filesystem::exists(seen); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  std::ifstream in(seen);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "notifications own\n");

  env.set("PATH", (dir.path() / "empty").string());
  EXPECT_FALSE(openSettingsProgram(PermissionKind::notifications));
}

}  // namespace
}  // namespace tolvin
