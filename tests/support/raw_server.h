#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvin::testing {

// A TCP server on 127.0.0.1 for answers no well-behaved HTTP server gives: every accepted
// connection is handed to `serve` on a thread of its own and closed when it returns. `serve`
// must return once the client has gone (readRequest then gives an empty text); destruction
// ends every connection still open.
class RawServer {
 public:
  explicit RawServer(std::function<void(int fd, int connection)> serve);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // One HTTP request (head and Content-Length body), or "" when the client closed first.
  static std::string readRequest(int fd);
  static void send(int fd, const std::string& bytes);
  // A whole answer with a Content-Length, the connection kept alive.
  static std::string answer(int status, const std::string& body,
                            const std::string& extraHeaders = "");

 private:
  const std::function<void(int fd, int connection)> serve_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::set<int> open_;  // connections not yet closed
};

}  // namespace tolvin::testing
