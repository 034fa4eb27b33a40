#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/fd.h"

namespace tolvin::testing {

// A unix socket at `path` that takes every connection and never answers, as a session bus
// whose daemon hangs does: the kernel completes the connections (up to its backlog) and keeps
// what clients write; nothing is ever read or sent back.
class SilentSocket {
 public:
  explicit SilentSocket(const std::filesystem::path& path)
      : path_(path), fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!fd_ || path.string().size() >= sizeof address.sun_path) {
      throw std::runtime_error("no socket at " + path.string());
    }
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_.get(), 64) != 0) {
      throw std::runtime_error("cannot listen at " + path.string());
    }
  }
  ~SilentSocket() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;

  // As a D-Bus address.
  std::string address() const { return "unix:path=" + path_.string(); }

 private:
  std::filesystem::path path_;
  Fd fd_;
};

}  // namespace tolvin::testing
