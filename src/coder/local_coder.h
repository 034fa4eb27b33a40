#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coder/job.h"
#include "core/args.h"
#include "core/error.h"

namespace tolvin {

class Prefs;
class Sleeper;

// What the coding tasks reach outside themselves.
struct CoderContext {
  Prefs& prefs;
  Sleeper& sleeper;
  std::string home;        // the person's home folder
  std::string loginShell;  // asked once for the person's PATH
  // Starts the coding tools (replaceable so that tests can pace a launch).
  std::function<std::shared_ptr<Subprocess>(SpawnOptions)> spawn = Subprocess::spawn;
};

// Runs coding tasks with the person's Claude Code or Codex, only inside allowed folders, and
// reports on them. One registry of jobs for the life of the process, guarded by one lock.
class LocalCoder : public std::enable_shared_from_this<LocalCoder> {
 public:
  explicit LocalCoder(CoderContext context);

  // The process-wide instance, created on first use.
  static LocalCoder& shared();

  // The allowed folders ("codeFolders"), read and written through the settings every time.
  std::vector<std::string> folders() const;
  void setFolders(const std::vector<std::string>& value);

  ResultMap check();
  ResultMap start(const ArgMap& args);
  ResultMap status(const ArgMap& args);
  ResultMap stop(const ArgMap& args);

  // Runs on the tool's reader thread when a task's tool has ended without being stopped: the
  // tool, the folder, its exit code and how long it ran. Safe to set at any time.
  using TaskEnded = std::function<void(const std::string& tool, const std::string& folder,
                                       int exitCode, std::chrono::milliseconds ran)>;
  void setOnTaskEnded(TaskEnded callback);

  // The search path for the tools, asked of the login shell once.
  const std::string& shellPath();

  // The error of a failed coding action.
  static Error err(int code, std::string message) { return tolvinError(code, std::move(message)); }

  // Output handling, as the tool's reader threads call it.
  void onOutput(const std::shared_ptr<Job>& job, std::string_view chunk);
  void onErrorOutput(const std::shared_ptr<Job>& job, std::string_view chunk);
  void event(const std::shared_ptr<Job>& job, std::string_view line);

 private:
  std::shared_ptr<Job> find(const std::string& id);
  ResultMap summary(const Job& job);
  void launch(const std::shared_ptr<Job>& job, const std::string& executable,
              const std::string& prompt);

  CoderContext ctx_;
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  TaskEnded onTaskEnded_;                 // guarded by lock_; none until set
  std::optional<std::string> shellPath_;  // only the action thread touches it
};

}  // namespace tolvin
