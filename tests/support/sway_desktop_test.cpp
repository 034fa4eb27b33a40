// The wlroots test desktop itself: sway runs as a user of its own, its one output has the size
// the tests count on, and the witness covers that output.
#include "support/sway_desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvin::testing {
namespace {

TEST(SwayDesktopTest, RunsAsItsOwnUserWithOneOutputTheWitnessCovers) {
  SwayDesktop desktop;
  std::fprintf(stderr, "sway started in %lld ms\n",
               static_cast<long long>(desktop.startTime().count()));
  struct stat st {};
  ASSERT_EQ(::stat(desktop.socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  if (::geteuid() == 0) {
    EXPECT_NE(st.st_uid, 0u) << "sway ran as root";
  }

  const std::string outputs = desktop.swaymsg({"-t", "get_outputs", "-r"});
  EXPECT_NE(outputs.find("\"HEADLESS-1\""), std::string::npos) << outputs;
  EXPECT_NE(outputs.find("\"width\": 1920"), std::string::npos) << outputs;

  const auto witness = desktop.witness();
  ASSERT_TRUE(witness);
  EXPECT_EQ((std::array{witness->x, witness->y, witness->width, witness->height}),
            (std::array{0, 0, SwayDesktop::kWidth, SwayDesktop::kHeight}));
  const std::string tree = desktop.swaymsg({"-t", "get_tree"});
  EXPECT_NE(tree.find("Tolvin Wayland witness"), std::string::npos) << tree;

  // Stopped, it takes its socket with it.
  desktop.stop();
  EXPECT_FALSE(std::filesystem::exists(desktop.socket()));
}

}  // namespace
}  // namespace tolvin::testing
