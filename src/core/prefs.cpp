#include "core/prefs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "build_config.h"
#include "core/error.h"
#include "core/fd.h"
#include "core/open_writers.h"
#include "core/private_folder.h"
#include "core/test_profile.h"
#include "core/text.h"
#include "core/xdg.h"

namespace tolvin {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One whole line on standard error, written at once so lines of several threads never mix.
void report(const std::string& line) {
  (void)writeAll(STDERR_FILENO, "tolvin: " + line + "\n");
}

std::string quoted(const fs::path& p) {
  return "\"" + decodeUtf8Lossy(p.string()) + "\"";
}

// The file's settings; none when it cannot be read or is not one JSON object (valid JSON of
// another kind included: keeping it would make every later write fail). Only a regular file is
// read: a pipe put in its place must not hold up the start, and a device could never end.
std::optional<json> readObject(const fs::path& file) {
  const std::optional<std::string> text = readRegularFile(file.c_str());
  if (!text) return std::nullopt;
  json parsed = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

// Whether the value can be written out: the serialiser refuses text that is not UTF-8.
bool serializable(const json& value) {
  try {
    (void)value.dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

// The settings file's folder is Tolvin's own and made the person's alone (the one above it is
// theirs); 0, or the errno of why it cannot be.
int makeSettingsFolder(const fs::path& file) {
  try {
    makePrivateFolder(file.parent_path().parent_path(), file.parent_path().filename());
    return 0;
  } catch (const Error& e) {
    return e.domain() == kPosixDomain ? e.code() : EACCES;
  }
}

}  // namespace

Prefs::Prefs(fs::path file, Sleeper& sleeper, Clock now)
    : file_(std::move(file)), sleeper_(sleeper), now_(std::move(now)) {}

Prefs& Prefs::shared() {
  static Prefs prefs = [] {
    fs::path file = defaultPath(testProfile());
    // Before anything is read: a folder others could write in may hold settings of theirs,
    // and one an older Tolvin made with the usual umask shows what is in it.
    makeSettingsFolder(file);
    return Prefs(std::move(file));
  }();
  return prefs;
}

fs::path Prefs::defaultPath(bool test) {
  const std::string dir = std::string(TOLVIN_APP_ID) + (test ? ".test" : "");
  return xdgConfigHome() / dir / "settings.json";
}

Prefs::Stamp Prefs::stampOnDisk() const {
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) return Stamp{};
  return Stamp{true, std::uintmax_t(st.st_size),
               std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
               std::uint64_t(st.st_ino)};
}

void Prefs::refreshLocked(bool afterPause) const {
  const Stamp now = stampOnDisk();
  if (loaded_ && *loaded_ == now) return;
  if (!now.exists) {
    values_ = withUnsavedLocked(json::object());
    loaded_ = now;
    unreadable_.reset();
    return;
  }
  const bool seenBefore = unreadable_ && unreadable_->stamp == now;
  const bool settled = seenBefore && (afterPause || now_() - unreadable_->since >= kSettlePause);
  // Unchanged since it last failed to parse: wait out the pause with the last good values.
  if (seenBefore && !settled) return;
  std::optional<json> parsed = readObject(file_);
  if (parsed) {
    values_ = withUnsavedLocked(std::move(*parsed));
    loaded_ = now;
    unreadable_.reset();
    return;
  }
  if (!settled || stampOnDisk() != now) {
    // Perhaps caught in the middle of being written: look again once it changes or settles.
    // The next complete file may match the last good one's size and time stamp: forget it.
    unreadable_ = Unreadable{now, now_()};
    loaded_.reset();
    return;
  }
  if (heldOpenForWriting(file_)) {
    if (!unreadable_->reported) {
      report("the settings file " + quoted(file_) +
             " does not parse yet and another program has it open for writing; the last "
             "good settings stay in use until it is complete");
      unreadable_->reported = true;
    }
    unreadable_->since = now_();
    unreadable_->noWriterSeen = false;
    return;
  }
  if (!unreadable_->noWriterSeen) {
    // One look can miss a writer for a moment (while it starts another program on the file):
    // the file is set aside only when a second look, a pause later, finds none either.
    unreadable_->noWriterSeen = true;
    unreadable_->since = now_();
    return;
  }
  setAsideLocked(now);
}

void Prefs::setAsideLocked(const Stamp& seen) const {
  fs::path aside = file_;
  aside += ".corrupt";
  values_ = withUnsavedLocked(json::object());
  unreadable_.reset();
  if (::rename(file_.c_str(), aside.c_str()) != 0) {
    const std::error_code error(errno, std::generic_category());
    report("the settings file " + quoted(file_) +
           " does not parse as a JSON object and could not be moved aside (" + error.message() +
           "); it is ignored and the settings read as empty until it changes");
    loaded_ = seen;
    return;
  }
  // Nothing is at the path now, as far as this store knows: a file put there from here on, even
  // before the line below is out (the person may act on it at once), is read at the next look.
  loaded_ = Stamp{};
  report("the settings file " + quoted(file_) +
         " does not parse as a JSON object; it was moved to " + quoted(aside) +
         " and the settings start empty");
}

json Prefs::withUnsavedLocked(json fromDisk) const {
  for (const auto& [key, value] : unsaved_.items()) {
    if (value.is_null()) {
      fromDisk.erase(key);
    } else {
      fromDisk[key] = value;
    }
  }
  return fromDisk;
}

json Prefs::valueLocked(const std::string& key) const {
  refreshLocked();
  const auto it = values_.find(key);
  return it == values_.end() ? json() : *it;
}

bool Prefs::storeLocked(const std::string& key, std::optional<json> value) {
  // Checked before anything changes: a text the serialiser refuses would otherwise sit in
  // memory and make this and every later write fail.
  if (!serializable(json(key)) || (value && !serializable(*value))) {
    report("the setting " + json(decodeUtf8Lossy(key)).dump() +
           " was not changed: its text is not valid UTF-8");
    return false;
  }
  // Nothing is written into a folder that cannot be made the person's alone.
  const int folderError = makeSettingsFolder(file_);
  // Another process may write between our read and our rename: hold the folder's lock file
  // across the whole read-modify-write.
  fs::path lockPath = file_;
  lockPath += ".lock";
  Fd lockFd(folderError == 0 ? ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) : -1);
  if (lockFd) {
    while (::flock(lockFd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  refreshLocked();
  // Replacing a file that another program is still writing would lose what it writes: give
  // it time to finish, or to be judged unreadable.
  for (int i = 0; unreadable_ && i < kWriteWaits; ++i) {
    sleeper_.sleep(kSettlePause);
    refreshLocked(/*afterPause=*/true);
  }
  if (unreadable_) {
    // Still unfinished: this write must not be lost either (it may be the person's Stop).
    // Renaming keeps the file's inode, so what the other program still writes lands there.
    fs::path aside = file_;
    aside += ".corrupt";
    if (::rename(file_.c_str(), aside.c_str()) == 0) {
      report("the settings file " + quoted(file_) +
             " still does not parse and another program has it open for writing; it was moved "
             "to " +
             quoted(aside) + " and the last good settings are written in its place");
    }
    unreadable_.reset();
  }
  json next = values_;
  if (value) {
    next[key] = *value;
  } else {
    next.erase(key);
  }
  std::string text;
  try {
    text = next.dump(2) + "\n";
  } catch (const json::exception&) {
    return false;  // not reached: every value was checked
  }
  values_ = std::move(next);
  if (const int error = folderError != 0 ? folderError : writeLocked(text); error != 0) {
    // The value holds in this process, whatever the file says from now on: a pause that
    // could not be saved must not end when the file is read again.
    unsaved_[key] = value ? *value : json();
    report("the setting " + json(key).dump() + " could not be saved in " + quoted(file_) + " (" +
           std::error_code(error, std::generic_category()).message() +
           "); it holds until Tolvin quits");
    return false;
  }
  // Everything held in memory only was written with it.
  unsaved_ = json::object();
  loaded_ = stampOnDisk();
  return true;
}

int Prefs::writeLocked(const std::string& text) const {
  fs::path tmp = file_;
  static std::atomic<unsigned> serial{0};
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return errno;
    if (!writeAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
      const int error = errno;
      ::unlink(tmp.c_str());
      return error;
    }
  }
  if (::rename(tmp.c_str(), file_.c_str()) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    return error;
  }
  return 0;
}

bool Prefs::boolFor(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const json v = valueLocked(key);
  return v.is_boolean() ? v.get<bool>() : false;
}

std::optional<std::string> Prefs::stringFor(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const json v = valueLocked(key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<std::vector<std::string>> Prefs::stringArrayFor(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const json v = valueLocked(key);
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

bool Prefs::has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return !valueLocked(key).is_null();
}

bool Prefs::setBool(const std::string& key, bool value) {
  std::lock_guard lock(mutex_);
  return storeLocked(key, json(value));
}

bool Prefs::setString(const std::string& key, const std::optional<std::string>& value) {
  std::lock_guard lock(mutex_);
  return storeLocked(key, value ? std::optional<json>(json(*value)) : std::nullopt);
}

bool Prefs::setStringArray(const std::string& key,
                           const std::optional<std::vector<std::string>>& value) {
  std::lock_guard lock(mutex_);
  return storeLocked(key, value ? std::optional<json>(json(*value)) : std::nullopt);
}

}  // namespace tolvin
