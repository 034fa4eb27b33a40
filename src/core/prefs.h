#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvin {

// The settings store: one JSON object in one file, mapping each key to a bool, a text or a
// list of texts. Safe to use from several threads. Every read notices a file changed on disk;
// every write re-reads first and changes only its own key, so nothing stored by someone else
// is lost. Writes are atomic (temp file, fsync, rename). A file that does not parse is kept
// aside as "<name>.corrupt" and the store starts empty.
class Prefs {
 public:
  explicit Prefs(std::filesystem::path file);

  // The process-wide store of the current profile, created on first use.
  static Prefs& shared();
  // Where the process-wide store lives for the given profile.
  static std::filesystem::path defaultPath(bool testProfile);

  const std::filesystem::path& path() const { return file_; }

  bool boolFor(const std::string& key) const;
  std::optional<std::string> stringFor(const std::string& key) const;
  std::optional<std::vector<std::string>> stringArrayFor(const std::string& key) const;
  bool has(const std::string& key) const;

  void setBool(const std::string& key, bool value);
  // none removes the key.
  void setString(const std::string& key, const std::optional<std::string>& value);
  void setStringArray(const std::string& key, const std::optional<std::vector<std::string>>& value);

 private:
  struct Stamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t inode = 0;
    bool operator==(const Stamp&) const = default;
  };

  Stamp stampOnDisk() const;
  void refreshLocked() const;
  nlohmann::json valueLocked(const std::string& key) const;
  void storeLocked(const std::string& key, std::optional<nlohmann::json> value);

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  mutable nlohmann::json values_ = nlohmann::json::object();
  mutable std::optional<Stamp> loaded_;
};

}  // namespace tolvin
