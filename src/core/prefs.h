#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sleeper.h"

namespace tolvin {

// The settings store: one JSON object in one file, mapping each key to a bool, a text or a
// list of texts. Safe to use from several threads. Every read notices a file changed on disk;
// every write re-reads first and changes only its own key, so nothing stored by someone else
// is lost. Writes are atomic (temp file, fsync, rename).
//
// Other programs may rewrite the file in place (truncate, then write), so a file that does not
// parse as a JSON object may be caught half-written: it is read again when it changes, and
// judged only once it has stayed the same for a settling pause and no process holds it open
// for writing. Meanwhile the last good values stay in use. A file judged unreadable is moved
// aside to "<name>.corrupt" and the store starts empty; each time settings are set aside or
// ignored, one line on standard error says so. Only a regular file (or a link to one) is read:
// anything else at the path reads like a file that does not parse.
//
// A value that could not be written holds in this process for as long as it runs, over
// whatever the file says, until a later write reaches the disk (and takes it along).
class Prefs {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // How long a file that does not parse must stay unchanged before it is judged.
  static constexpr std::chrono::milliseconds kSettlePause{500};
  // How many settling pauses a write waits for another program to finish the file.
  static constexpr int kWriteWaits = 10;

  explicit Prefs(std::filesystem::path file, Sleeper& sleeper = RealSleeper::shared(),
                 Clock now = std::chrono::steady_clock::now);

  // The process-wide store of the current profile, created on first use.
  static Prefs& shared();
  // Where the process-wide store lives for the given profile.
  static std::filesystem::path defaultPath(bool testProfile);

  const std::filesystem::path& path() const { return file_; }

  bool boolFor(const std::string& key) const;
  std::optional<std::string> stringFor(const std::string& key) const;
  std::optional<std::vector<std::string>> stringArrayFor(const std::string& key) const;
  bool has(const std::string& key) const;

  // The setters never throw; they tell whether the value is saved on disk. A key or text that
  // is not UTF-8 is refused (nothing changes); a file that cannot be written leaves the value
  // in this process only, and one line on standard error says so. A file another program is
  // still writing gets a few settling pauses; if it still does not parse, it is moved aside
  // before the write.
  bool setBool(const std::string& key, bool value);
  // none removes the key.
  bool setString(const std::string& key, const std::optional<std::string>& value);
  bool setStringArray(const std::string& key, const std::optional<std::vector<std::string>>& value);

 private:
  struct Stamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t inode = 0;
    bool operator==(const Stamp&) const = default;
  };
  // A file on disk that did not parse, not yet judged.
  struct Unreadable {
    Stamp stamp;
    std::chrono::steady_clock::time_point since;
    bool reported = false;
    bool noWriterSeen = false;  // one look found no program writing it
  };

  Stamp stampOnDisk() const;
  // `afterPause`: the caller has just waited a settling pause.
  void refreshLocked(bool afterPause = false) const;
  void setAsideLocked(const Stamp& seen) const;
  // `fromDisk` with the values that could not be written laid over it.
  nlohmann::json withUnsavedLocked(nlohmann::json fromDisk) const;
  nlohmann::json valueLocked(const std::string& key) const;
  bool storeLocked(const std::string& key, std::optional<nlohmann::json> value);
  // Replaces the file with `text` in one step; 0, or why not (an errno value).
  int writeLocked(const std::string& text) const;

  const std::filesystem::path file_;
  Sleeper& sleeper_;
  const Clock now_;
  mutable std::mutex mutex_;
  mutable nlohmann::json values_ = nlohmann::json::object();
  mutable std::optional<Stamp> loaded_;
  mutable std::optional<Unreadable> unreadable_;
  // Values whose write failed, by key; null for a key whose removal failed.
  nlohmann::json unsaved_ = nlohmann::json::object();
};

}  // namespace tolvin
