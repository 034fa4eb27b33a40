#include "core/prefs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "build_config.h"
#include "core/error.h"
#include "core/fd.h"
#include "core/test_profile.h"
#include "core/xdg.h"

namespace tolvin {

namespace fs = std::filesystem;
using nlohmann::json;

Prefs::Prefs(fs::path file) : file_(std::move(file)) {}

Prefs& Prefs::shared() {
  static Prefs prefs(defaultPath(testProfile()));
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

void Prefs::refreshLocked() const {
  const Stamp now = stampOnDisk();
  if (loaded_ && *loaded_ == now) return;
  loaded_ = now;
  values_ = json::object();
  if (!now.exists) return;
  const std::optional<std::string> text = readFile(file_.c_str());
  json parsed = text ? json::parse(*text, nullptr, /*allow_exceptions=*/false) : json();
  if (parsed.is_object()) {
    values_ = std::move(parsed);
    return;
  }
  // Keep the unreadable file for the person to inspect; start over empty.
  fs::path aside = file_;
  aside += ".corrupt";
  std::error_code ec;
  fs::rename(file_, aside, ec);
  loaded_ = stampOnDisk();
}

json Prefs::valueLocked(const std::string& key) const {
  refreshLocked();
  const auto it = values_.find(key);
  return it == values_.end() ? json() : *it;
}

void Prefs::storeLocked(const std::string& key, std::optional<json> value) {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  // Another process may write between our read and our rename: hold the folder's lock file
  // across the whole read-modify-write.
  fs::path lockPath = file_;
  lockPath += ".lock";
  Fd lockFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lockFd) {
    while (::flock(lockFd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  refreshLocked();
  if (value) {
    values_[key] = std::move(*value);
  } else {
    values_.erase(key);
  }
  const std::string text = values_.dump(2) + "\n";
  fs::path tmp = file_;
  static std::atomic<unsigned> serial{0};
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return;  // the settings folder is not writable: the value lives in memory only
    if (!writeAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
      ::unlink(tmp.c_str());
      return;
    }
  }
  if (::rename(tmp.c_str(), file_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return;
  }
  loaded_ = stampOnDisk();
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

void Prefs::setBool(const std::string& key, bool value) {
  std::lock_guard lock(mutex_);
  storeLocked(key, json(value));
}

void Prefs::setString(const std::string& key, const std::optional<std::string>& value) {
  std::lock_guard lock(mutex_);
  storeLocked(key, value ? std::optional<json>(json(*value)) : std::nullopt);
}

void Prefs::setStringArray(const std::string& key,
                           const std::optional<std::vector<std::string>>& value) {
  std::lock_guard lock(mutex_);
  storeLocked(key, value ? std::optional<json>(json(*value)) : std::nullopt);
}

}  // namespace tolvin
