#pragma once

#include <unistd.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvin {

// An owned file descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes every byte, retrying on EINTR and short writes.
bool writeAll(int fd, std::string_view data);

// Everything a descriptor yields until its end; none when reading fails.
std::optional<std::string> readAll(int fd);
// What a descriptor yields until its end or until `count` bytes, whichever comes first (no
// more is read); none when reading fails. An endless input (/dev/zero) costs only `count`.
std::optional<std::string> readAtMost(int fd, std::size_t count);
// A whole file; none when it cannot be opened or read.
std::optional<std::string> readFile(const char* path);
// A whole regular file (links followed); none for anything else, or for one of more than
// `limit` bytes. A pipe, a device or a folder at the path is never read, and opening it can
// neither block nor wait for a writer.
std::optional<std::string> readRegularFile(
    const char* path, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Puts a new file holding `data` in place of `name` in the open folder `folder`, in one step:
// a file of this user's alone (0600) is made beside it (a new name, no link followed), written,
// flushed to disk and renamed over `name`; the folder is flushed too. Whatever stood at `name`
// (an older file, a link) is replaced, never written through, and a reader sees the old
// content or the new, never a part. False, with errno set, when it could not be done; nothing
// is left behind then.
bool replaceFileAt(int folder, const std::string& name, std::string_view data);

}  // namespace tolvin
