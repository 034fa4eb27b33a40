/*
 * Accepts loopback connections on one thread and runs the caller's function for each on another.
 * The open descriptors and the thread list are shared under the mutex. Destruction goes in order:
 * stop accepting, shut down the open connections, then join their threads.
 */
#include "support/raw_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace tolvin::testing {

RawServer::RawServer(std::function<void(int fd, int connection)> serve) : serve_(std::move(serve)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back into
  // `addr`.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("RawServer: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    for (int n = 0;; ++n) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      std::lock_guard lock(mutex_);
      open_.insert(fd);
      connections_.emplace_back([this, fd, n] {
        serve_(fd, n);
        // Erasing and closing under one lock keeps the destructor from shutting down a descriptor
        // number that has already been reused.
        std::lock_guard lock(mutex_);
        open_.erase(fd);
        ::close(fd);
      });
    }
  });
}

RawServer::~RawServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
  // Once the acceptor has ended, no thread can be added, so the join loop below walks a fixed list
  // without the lock.
  acceptor_.join();
  ::close(listener_);
  {
    // Clients keep connections alive; ending them is what lets `serve` return.
    std::lock_guard lock(mutex_);
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : connections_) t.join();
}

std::string RawServer::readRequest(int fd) {
  std::string got;
  char buf[4096];
  std::size_t headEnd = std::string::npos;
  std::size_t need = 0;
  while (true) {
    if (headEnd == std::string::npos) {
      headEnd = got.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        headEnd += 4;
        std::string lower;
        for (const char c : got.substr(0, headEnd)) lower += char(std::tolower(c));
        const std::size_t at = lower.find("content-length:");
        // Without the header no body is expected. With a 60-byte head and a length of 5, the loop
        // returns once 65 bytes are there.
        need = at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 15, nullptr, 10);
      }
    }
    if (headEnd != std::string::npos && got.size() >= headEnd + need) return got;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    got.append(buf, std::size_t(n));
  }
}

void RawServer::send(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += std::size_t(n);
  }
}

std::string RawServer::answer(int status, const std::string& body,
                              const std::string& extraHeaders) {
  // Each extra header must bring its own line ending, because the next one added here is the blank
  // line that ends the head.
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
         body;
}

}  // namespace tolvin::testing
