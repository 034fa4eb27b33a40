#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/fd.h"
#include "platform/secret_store.h"

namespace tolvin {

// Items kept as files, for machines without a Secret Service (servers, containers): one file
// per item, read as the keyring's item would be (a trailing line end is not part of it).
//
// `privateFiles`: the file <base>/<service>/<account>, in a folder of this user's alone (made
// where missing, see makePrivateFolder). A file is written in one step (replaceFileAt), mode
// 600, over the one it replaces: should that fail (a full disk), the old one stays. It is refused
// (read as no item, and one line on standard error says why) when it is a link, not a regular file,
// not this user's, or open to the group or others in any way.
//
// `credentials`: systemd's credentials of a service, <folder>/tolvin-<account>, which only
// systemd writes: nothing is ever written there. Removing an item withdraws it for the life of
// the store (a token the service refused is not sent again); adding the value the file holds
// brings it back, any other value is not stored. Refused when it is a link, not a regular file,
// belongs to neither this user nor root (systemd gives it to the service's user, or keeps it
// root's with an access list for that user), may be written by anyone but its owner, or be
// read by others.
//
// Changes are counted from what each file's status says (a new file, a rename over it, a
// change of its content or mode), so the item another program stores is read at once.
class FileSecretStore final : public SecretStore {
 public:
  enum class Kind { privateFiles, credentials };

  FileSecretStore(Kind kind, std::filesystem::path folder);
  FileSecretStore(const FileSecretStore&) = delete;
  FileSecretStore& operator=(const FileSecretStore&) = delete;

  // The longest item read.
  static constexpr std::size_t kLimit = 64 * 1024;

  SecretLookup lookup(const std::string& service, const std::string& account) override;
  void remove(const std::string& service, const std::string& account) override;
  std::optional<std::string> add(const std::string& service, const std::string& account,
                                 const std::string& secret) override;
  std::optional<std::uint64_t> changes() const override;
  // The file's path.
  std::string place(const std::string& service, const std::string& account) const override;

  Kind kind() const { return kind_; }
  // The item's file; none for an account that cannot name one.
  std::optional<std::filesystem::path> file(const std::string& service,
                                            const std::string& account) const;

  // What stands at the item's file, looked at without reading or making anything.
  struct Inspection {
    bool exists = false;
    std::string refusal;  // why it is not used ("is a link"), empty when it is
  };
  Inspection inspect(const std::string& service, const std::string& account) const;

 private:
  struct Stamp {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0, changed = 0;  // nanoseconds
    std::uint32_t mode = 0, owner = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp stampOf(const struct stat& st);
  static Stamp stampAt(const std::filesystem::path& path);
  // The folder the service's files are in, open; none when it cannot be had.
  Fd openFolderLocked(const std::string& service) const;
  // Reads the item's file as it stands (a withdrawn credential too).
  SecretLookup readLocked(const std::string& service, const std::filesystem::path& path);
  // Why a file with this status is not used; empty when it is.
  std::string refusal(const Stamp& stamp) const;
  // Says once, for each new reason, that the file is not used.
  void reportLocked(const std::filesystem::path& path, const std::string& why);

  const Kind kind_;
  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  // The status of each file as last read or written, and how often one has changed since.
  mutable std::map<std::filesystem::path, Stamp> seen_;
  mutable std::uint64_t changes_ = 0;
  std::map<std::filesystem::path, std::string> reported_;
  std::set<std::filesystem::path> withdrawn_;  // credentials removed
};

}  // namespace tolvin
