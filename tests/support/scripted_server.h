#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tolvin::testing {

// A real HTTP server on 127.0.0.1 that answers each request with the next scripted answer
// (204 when none is left) and records what it received.
class ScriptedServer {
 public:
  struct Answer {
    int status = 204;
    std::string body;
  };
  struct Received {
    std::string method, path, body;
    std::map<std::string, std::string> headers;  // names as sent
    bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
  };

  ScriptedServer();
  ~ScriptedServer();

  std::string origin() const { return origin_; }
  void script(std::vector<Answer> answers);
  std::vector<Received> received() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string origin_;
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<Received> received_;
};

}  // namespace tolvin::testing
