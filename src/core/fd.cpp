#include "core/fd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>

namespace tolvin {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

namespace {

// What a descriptor yields until its end; none when reading fails or it yields more than
// `limit` bytes.
std::optional<std::string> readUpTo(int fd, std::size_t limit) {
  constexpr std::size_t kEndless = std::numeric_limits<std::size_t>::max();
  auto out = readAtMost(fd, limit == kEndless ? kEndless : limit + 1);
  if (out && out->size() > limit) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> readAll(int fd) {
  return readUpTo(fd, std::numeric_limits<std::size_t>::max());
}

std::optional<std::string> readAtMost(int fd, std::size_t count) {
  std::string out;
  char buffer[16384];
  while (out.size() < count) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - out.size()));
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    out.append(buffer, std::size_t(n));
  }
  return out;
}

std::optional<std::string> readFile(const char* path) {
  const Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return readAll(fd.get());
}

std::optional<std::string> readRegularFile(const char* path, std::size_t limit) {
  // Looked at before opening: opening a device can have effects of its own.
  struct stat seen {};
  if (::stat(path, &seen) != 0 || !S_ISREG(seen.st_mode)) return std::nullopt;
  // Something else may have taken the path meanwhile: without O_NONBLOCK a pipe would wait
  // for a writer here.
  const Fd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return std::nullopt;
  if (std::uintmax_t(opened.st_size) > limit) return std::nullopt;
  return readUpTo(fd.get(), limit);
}

bool replaceFileAt(int folder, const std::string& name, std::string_view data) {
  static std::atomic<unsigned> serial{0};
  std::string part;
  Fd fd;
  // A name nobody else took: O_EXCL never opens what stands there, a link included.
  for (int attempt = 0; !fd && attempt < 16; ++attempt) {
    part = "." + name + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    fd.reset(
        ::openat(folder, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) return false;
  }
  if (!fd) return false;
  const auto fail = [&] {
    const int error = errno;
    ::unlinkat(folder, part.c_str(), 0);
    errno = error;
    return false;
  };
  if (!writeAll(fd.get(), data) || ::fsync(fd.get()) != 0) return fail();
  fd.reset();
  if (::renameat(folder, part.c_str(), folder, name.c_str()) != 0) return fail();
  // The rename itself reaches the disk with the folder.
  ::fsync(folder);
  return true;
}

}  // namespace tolvin
