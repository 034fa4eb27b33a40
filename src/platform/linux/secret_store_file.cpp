#include "platform/linux/secret_store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error.h"
#include "core/fd.h"
#include "core/private_folder.h"
#include "core/text.h"

namespace tolvin {

namespace fs = std::filesystem;

namespace {

// A name that stays one file in the folder: no separator, no "." or "..", no hidden file.
bool plainName(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  for (const unsigned char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string shown(const fs::path& path) {
  return decodeUtf8Lossy(path.string());
}

}  // namespace

FileSecretStore::FileSecretStore(Kind kind, fs::path folder)
    : kind_(kind), folder_(std::move(folder)) {}

std::optional<fs::path> FileSecretStore::file(const std::string& service,
                                              const std::string& account) const {
  if (!plainName(account)) return std::nullopt;
  if (kind_ == Kind::credentials) return folder_ / ("tolvin-" + account);
  if (!plainName(service)) return std::nullopt;
  return folder_ / service / account;
}

std::string FileSecretStore::place(const std::string& service, const std::string& account) const {
  const std::optional<fs::path> path = file(service, account);
  return path ? shown(*path)
              : "no file (the name \"" + decodeUtf8Lossy(account) + "\" cannot be one)";
}

FileSecretStore::Stamp FileSecretStore::stampOf(const struct stat& st) {
  return {.exists = true,
          .device = std::uint64_t(st.st_dev),
          .inode = std::uint64_t(st.st_ino),
          .size = std::uint64_t(st.st_size),
          .modified = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          .changed = std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec,
          .mode = std::uint32_t(st.st_mode),
          .owner = std::uint32_t(st.st_uid)};
}

FileSecretStore::Stamp FileSecretStore::stampAt(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return stampOf(st);
}

std::string FileSecretStore::refusal(const Stamp& stamp) const {
  if (S_ISLNK(stamp.mode)) return "is a link";
  if (!S_ISREG(stamp.mode)) return "is not a regular file";
  const bool mine = stamp.owner == ::geteuid();
  if (kind_ == Kind::privateFiles) {
    if (!mine) return "belongs to another user";
    if ((stamp.mode & (S_IRWXG | S_IRWXO)) != 0) return "may be read or written by other users";
  } else {
    if (!mine && stamp.owner != 0) return "belongs to another user";
    if ((stamp.mode & (S_IWGRP | S_IRWXO)) != 0) return "may be read or written by other users";
  }
  if (stamp.size > kLimit) return "is larger than " + std::to_string(kLimit / 1024) + " KiB";
  return "";
}

void FileSecretStore::reportLocked(const fs::path& path, const std::string& why) {
  std::string& said = reported_[path];
  if (said == why) return;
  said = why;
  const std::string advice =
      kind_ == Kind::privateFiles
          ? "make it a file of yours alone (chmod 600 " + shown(path) + ") or pair again"
          : "give the service its own credential (LoadCredential=)";
  (void)writeAll(STDERR_FILENO, "tolvin: " + shown(path) + " " + why +
                                    ", so Tolvin does not use it; " + advice + "\n");
}

Fd FileSecretStore::openFolderLocked(const std::string& service) const {
  if (kind_ == Kind::credentials) {
    return Fd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  try {
    return makePrivateFolder(folder_, service);
  } catch (const Error&) {
    return Fd();  // it says why itself where it can
  }
}

SecretLookup FileSecretStore::readLocked(const std::string& service, const fs::path& path) {
  const Fd folder = openFolderLocked(service);
  // systemd's folder gone: no credential. Ours is made where missing, so it failed.
  if (!folder) return {.answered = kind_ == Kind::credentials && errno == ENOENT};
  const std::string name = path.filename().string();
  // Looked at before opening: opening a device can have effects of its own.
  struct stat before {};
  if (::fstatat(folder.get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return {};
    seen_[path] = Stamp{};
    reported_.erase(path);
    return {.answered = true};
  }
  Stamp stamp = stampOf(before);
  if (std::string why = refusal(stamp); !why.empty()) {
    seen_[path] = stamp;
    reportLocked(path, why);
    return {.answered = true};
  }
  // No link followed, and no wait for a writer should a pipe have taken the name meanwhile.
  const Fd fd(::openat(folder.get(), name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (!fd || ::fstat(fd.get(), &opened) != 0) return {};
  stamp = stampOf(opened);
  seen_[path] = stamp;
  if (std::string why = refusal(stamp); !why.empty()) {
    reportLocked(path, why);
    return {.answered = true};
  }
  std::optional<std::string> content = readAll(fd.get());
  if (!content) return {};
  if (content->size() > kLimit) {
    reportLocked(path, "is larger than " + std::to_string(kLimit / 1024) + " KiB");
    return {.answered = true};
  }
  reported_.erase(path);
  // A file written by hand (echo) ends its one line.
  while (!content->empty() && (content->back() == '\n' || content->back() == '\r')) {
    content->pop_back();
  }
  return {.answered = true, .value = std::move(content)};
}

SecretLookup FileSecretStore::lookup(const std::string& service, const std::string& account) {
  const std::optional<fs::path> path = file(service, account);
  if (!path) return {};
  std::lock_guard lock(mutex_);
  SecretLookup found = readLocked(service, *path);
  if (found.value && withdrawn_.count(*path) != 0) found.value.reset();
  return found;
}

void FileSecretStore::remove(const std::string& service, const std::string& account) {
  const std::optional<fs::path> path = file(service, account);
  if (!path) return;
  std::lock_guard lock(mutex_);
  ++changes_;
  if (kind_ == Kind::credentials) {
    withdrawn_.insert(*path);
    return;
  }
  if (const Fd folder = openFolderLocked(service)) {
    ::unlinkat(folder.get(), path->filename().c_str(), 0);
  }
  seen_[*path] = stampAt(*path);
}

std::optional<std::string> FileSecretStore::add(const std::string& service,
                                                const std::string& account,
                                                const std::string& secret) {
  const std::optional<fs::path> path = file(service, account);
  if (!path) return "the name \"" + decodeUtf8Lossy(account) + "\" cannot be a file";
  std::lock_guard lock(mutex_);
  ++changes_;
  if (kind_ == Kind::credentials) {
    if (readLocked(service, *path).value != secret) {
      return "only systemd writes its credentials, and this one holds another token";
    }
    withdrawn_.erase(*path);
    return std::nullopt;
  }
  std::optional<std::string> failure;
  try {
    const Fd folder = makePrivateFolder(folder_, service);
    // Renamed over the old file: a reader never finds none, and a failure leaves the old one.
    if (!replaceFileAt(folder.get(), path->filename().string(), secret)) {
      failure = std::strerror(errno);
    }
  } catch (const Error& e) {
    failure = e.message();
  }
  seen_[*path] = stampAt(*path);
  return failure;
}

std::optional<std::uint64_t> FileSecretStore::changes() const {
  std::lock_guard lock(mutex_);
  for (auto& [path, stamp] : seen_) {
    const Stamp now = stampAt(path);
    if (now != stamp) {
      stamp = now;
      ++changes_;
    }
  }
  return changes_;
}

FileSecretStore::Inspection FileSecretStore::inspect(const std::string& service,
                                                     const std::string& account) const {
  const std::optional<fs::path> path = file(service, account);
  if (!path) return {.exists = false, .refusal = "cannot be a file"};
  const Stamp stamp = stampAt(*path);
  if (!stamp.exists) return {};
  return {.exists = true, .refusal = refusal(stamp)};
}

}  // namespace tolvin
