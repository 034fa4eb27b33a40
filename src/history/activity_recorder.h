#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/args.h"
#include "core/command_outcome.h"
#include "core/serial_worker.h"
#include "history/activity_store_sqlite.h"

namespace tolvin {

class Prefs;

// Appends what the agent did to the activity history, off the agent's path: the caller only
// describes the entry; the thumbnail and the write happen on a worker of the recorder's own.
// An entry that cannot be written, or that finds too many waiting before it, is dropped with
// one line on standard error. Nothing is recorded while "keepActivityHistory" is false.
class ActivityRecorder {
 public:
  // Entries waiting for the worker before new ones are dropped.
  static constexpr std::size_t kMaxWaiting = 64;
  static constexpr int kThumbnailWidth = 320;
  static constexpr int kThumbnailQuality = 70;
  static constexpr const char* kSettingKey = "keepActivityHistory";

  using OpenLog = std::function<std::unique_ptr<ActivityLog>()>;
  // A JPEG's small copy, at most kThumbnailWidth wide; empty when it cannot be made.
  using MakeThumbnail = std::function<std::string(std::string_view jpeg)>;
  using Complain = std::function<void(const std::string& line)>;

  // `open` runs on the worker at once (again before an entry if it failed); the history is
  // trimmed then, and hourly after that, whether or not the agent acts (see trim).
  ActivityRecorder(Prefs& prefs, std::string home, OpenLog open, MakeThumbnail thumbnail,
                   Complain complain = writeToStandardError);
  ActivityRecorder(const ActivityRecorder&) = delete;
  ActivityRecorder& operator=(const ActivityRecorder&) = delete;
  // Waits for the entries already handed over.
  ~ActivityRecorder() = default;

  // Whether the person keeps a history (missing means yes).
  bool enabled() const;

  // A command whose result record {"id", "ok", "result"} has been posted; its picture, if any,
  // is taken out of it. A failure is kept with its message's quoted input left out.
  void command(const std::string& action, const ArgMap& args, Json record,
               const CommandOutcome& outcome, std::chrono::system_clock::time_point started,
               std::chrono::milliseconds took);

  // A coding task whose tool ended by itself (a stopped one is recorded by its stop command):
  // dated when it finished, after running for `took`.
  void codingTaskEnded(const std::string& tool, const std::string& folder, int exitCode,
                       std::chrono::system_clock::time_point finished,
                       std::chrono::milliseconds took);

  // Removes what is past the history's age and size limits, on the worker; an idle agent's
  // history is trimmed too (the owner calls this hourly).
  void trim();

  static void writeToStandardError(const std::string& line);

  // Entries handed over and not yet written.
  std::size_t waiting() const { return waiting_.load(); }

 private:
  // On the worker: the log, opened and trimmed the first time.
  void openLog();
  // Hands the entry to the worker; `image` is the Base64 JPEG to make the thumbnail from.
  void post(ActivityEntry entry, std::string image);

  Prefs& prefs_;
  const std::string home_;
  const OpenLog open_;
  const MakeThumbnail thumbnail_;
  const Complain complain_;
  std::unique_ptr<ActivityLog> log_;  // the worker's alone
  std::atomic<std::size_t> waiting_ = 0;
  SerialWorker worker_;  // last: stopped first, before what its work uses
};

}  // namespace tolvin
