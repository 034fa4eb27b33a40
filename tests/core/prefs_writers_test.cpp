// Other programs rewriting the settings file in place while Tolvin reads it, for real.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/prefs.h"
#include "platform/subprocess.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads "server" until the writer ends: every read gives the old or the new origin, never
// nothing, and the file is never moved aside.
void readWhileWriting(Prefs& prefs, Subprocess& writer) {
  int reads = 0;
  while (writer.running()) {
    const std::optional<std::string> server = prefs.stringFor("server");
    ASSERT_TRUE(server == "http://old" || server == "http://new")
        << (server ? *server : "(none)") << " after " << reads << " reads";
    ++reads;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(writer.wait().code, 0);
  EXPECT_EQ(prefs.stringFor("server"), "http://new");
  EXPECT_FALSE(fs::exists(prefs.path().string() + ".corrupt"));
  EXPECT_TRUE(prefs.setBool("paused", true));
  EXPECT_EQ(Prefs(prefs.path()).stringFor("server"), "http://new");
}

class PrefsWritersTest : public ::testing::Test {
 protected:
  PrefsWritersTest() {
    prefs_.setString("server", "http://old");
    std::ofstream(good_) << R"({"server": "http://new", "codeFolders": ["/srv/a", "/srv/b"]})";
  }

  testing::TempDir dir_;
  const fs::path good_ = dir_.path() / "good.json";
  Prefs prefs_{dir_.path() / "settings.json"};
};

// `cat good.json > settings.json` in a loop: truncate, then write, again and again.
TEST_F(PrefsWritersTest, RewrittenInPlaceInALoop) {
  const auto writer = Subprocess::spawn(
      {.executable = "/bin/sh",
       .args = {"-c", R"(i=0; while [ $i -lt 400 ]; do cat "$1" > "$2"; i=$((i+1)); done)", "sh",
                good_.string(), prefs_.path().string()}});
  readWhileWriting(prefs_, *writer);
}

// A writer that opens (and so empties) the file, takes its time, and only then writes: longer
// than the settling pause, so the file is judged while it is still open for writing.
TEST_F(PrefsWritersTest, OpenedAndWrittenTwoSecondsLater) {
  ::testing::internal::CaptureStderr();
  const auto writer = Subprocess::spawn({.executable = "/bin/sh",
                                         .args = {"-c", R"(exec 3>"$2"; sleep 2; cat "$1" >&3)",
                                                  "sh", good_.string(), prefs_.path().string()}});
  readWhileWriting(prefs_, *writer);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("open for writing"), std::string::npos) << said;
}

}  // namespace
}  // namespace tolvin
