#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tolvin::testing {

// A real HTTP server on 127.0.0.1 serving fixed pages by path (404 for the others).
class PageServer {
 public:
  struct Page {
    std::string contentType = "text/html";
    std::string body;
    std::map<std::string, std::string> headers;
  };

  PageServer();
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  void add(const std::string& path, Page page);
  int port() const { return port_; }
  // http://127.0.0.1:PORT; the same server as another host is http://localhost:PORT.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
};

}  // namespace tolvin::testing
