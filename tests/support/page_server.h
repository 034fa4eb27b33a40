#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
  // Answers for `path` wait until release() (the server's end releases them too): a page that
  // is slow to come, for as long as the test needs.
  void hold(const std::string& path);
  void release();
  int port() const { return port_; }
  // http://127.0.0.1:PORT; the same server as another host is http://localhost:PORT.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  std::set<std::string> held_;
  std::condition_variable released_;
};

}  // namespace tolvin::testing
