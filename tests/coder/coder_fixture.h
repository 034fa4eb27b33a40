/*
 * Gives coding tests a temporary home folder and a LocalCoder that runs real child processes
 * against fake tools. The constructor lays out the folders and points environment variables at
 * them; a test then sets its allowed folders and further variables, and its first call of coder()
 * builds the coder from them. startJob notes the ids it starts, waitDone polls one until its tool
 * has ended, and the destructor stops and awaits whatever was noted.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "coder/checkpoint.h"
#include "coder/local_coder.h"
#include "coder/shell_runner.h"
#include "core/prefs.h"
#include "core/text.h"
#include "fakes/fake_sleeper.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin::testing {

namespace fs = std::filesystem;

// A home folder with a coding folder, copies of the fake tools on the login shell's PATH, and
// a LocalCoder made on demand (its search path is fixed when first asked).
class CoderTest : public ::testing::Test {
 protected:
  CoderTest() {
    fs::create_directories(tools_);
    fs::create_directories(log_);
    fs::create_directories(project_);
    for (const char* tool : {"claude", "codex"}) {
      fs::copy_file(fs::path(TOLVIN_FIXTURES_DIR) / "tools" / tool, tools_ / tool);
    }
    env_.set("FAKE_LOGIN_PATH", tools_.string());
    env_.set("FAKE_TOOL_LOG", log_.string());
    // Cleared so that a value inherited from the surrounding shell cannot steer the fake tools.
    for (const char* name :
         {"FAKE_TOOL_STDOUT", "FAKE_TOOL_STDERR", "FAKE_TOOL_TOUCH", "FAKE_TOOL_SLEEP",
          "FAKE_TOOL_IGNORE_INT", "FAKE_TOOL_EXIT", "FAKE_LOGIN_HOLD_STDERR"}) {
      env_.set(name, std::nullopt);
    }
  }

  ~CoderTest() override {
    // No fake tool outlives its test, nor a callback the test's sleeper.
    sleeper_.release();
    // The pauses are released first, since ending a tool that ignores the interrupt waits for one.
    // All jobs are stopped before the first wait, so they wind down together.
    if (coder_) {
      for (const auto& id : started_) coder_->stop({{"jobId", id}});
      for (const auto& id : started_) {
        try {
          waitDone(id);
        } catch (const Error&) {  // never registered
        }
      }
    }
  }

  // A test that needs another context assigns coder_ itself before the first call.
  LocalCoder& coder() {
    if (!coder_) {
      coder_ = std::make_shared<LocalCoder>(CoderContext{
          prefs_, sleeper_, home_.string(), std::string(TOLVIN_FIXTURES_DIR) + "/login-shell"});
    }
    return *coder_;
  }

  void allow(const std::vector<std::string>& folders) {
    prefs_.setStringArray("codeFolders", folders);
  }

  // A failing git command marks the test as failed but lets it run on. The output is trimmed so
  // that a commit hash compares directly.
  static std::string git(const fs::path& folder, std::vector<std::string> args) {
    const RunResult r = tolvin::git(folder.string(), args, std::chrono::seconds(20));
    EXPECT_EQ(r.code, 0) << join(args, " ");
    return std::string(trimWhitespace(r.out));
  }
  // The identity is set in the repository itself, because git refuses to commit without one and
  // the machine may have none.
  static void makeRepo(const fs::path& folder) {
    git(folder, {"init", "-q"});
    git(folder, {"config", "user.email", "t@example.com"});
    git(folder, {"config", "user.name", "T"});
    write(folder / "tracked.txt", "one\n");
    git(folder, {"add", "tracked.txt"});
    git(folder, {"commit", "-qm", "first"});
  }
  static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A recorded JSON-lines session with FOLDER replaced by the coding folder.
  fs::path session(const char* name) {
    std::string text = read(fs::path(TOLVIN_FIXTURES_DIR) / name);
    for (auto at = text.find("FOLDER"); at != std::string::npos; at = text.find("FOLDER")) {
      text.replace(at, 6, project_.string());
    }
    const fs::path out = home_ / name;
    write(out, text);
    return out;
  }

  // Entries in extra replace the defaults of the same name. The id is noted before the start, so
  // started_ may also hold ids whose start threw.
  Json startJob(const std::string& id, Json extra = Json::object()) {
    Json args = {{"jobId", id}, {"prompt", "fix it"}, {"folder", project_.string()}};
    args.update(extra);
    started_.push_back(id);
    return coder().start(args);
  }
  // Status once the tool has ended (the tool runs for real; this waits for it).
  Json waitDone(const std::string& id) {
    // 500 polls 20 ms apart give a tool about 10 s.
    for (int i = 0; i < 500; ++i) {
      Json s = coder().status({{"jobId", id}});
      if (s["done"] == true) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "job " << id << " did not finish";
    return coder().status({{"jobId", id}});
  }

  // The order matters: the paths are built from dir_, and coder_ is let go before the prefs_ and
  // sleeper_ it was given.
  TempDir dir_;
  const fs::path home_ = dir_.path();
  const fs::path tools_ = home_ / "tools";
  const fs::path log_ = home_ / "log";
  const fs::path project_ = home_ / "code" / "proj";
  Prefs prefs_{home_ / "settings.json"};
  FakeSleeper sleeper_;
  ScopedEnv env_;
  std::shared_ptr<LocalCoder> coder_;
  std::vector<std::string> started_;
};

}  // namespace tolvin::testing
