#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvin::testing {

// How the service misbehaves for one request.
enum class Fault {
  kNone,
  kDown,            // after answering the request before it, the service is gone for a while
  kSlow,            // answers only after 70 s
  kHungMidBody,     // sends the head and part of the body, then nothing
  kServerError,     // 500
  kGarbage,         // 200 with a body that is not JSON
  kHuge,            // 200 with 50 MB
  kUnauthorized,    // 401
  kRedirectAway,    // 302 to another host
  kCutAfterRequest  // reads the whole request, then drops the connection unanswered
};

// A service on 127.0.0.1 that answers by path and injects a fault into the first request of
// a path when told to. It records every request it read. Without a fault, a poll gets the one
// queued command, else a 204 after holding it a second; a request at kGatePath is held until
// the test opens the gate; any other path gets the answer set for it, else a 200 {"ok":true}.
class FaultServer {
 public:
  struct Request {
    std::string method, path, head, body;
    std::chrono::steady_clock::time_point at;    // when it was read
    std::chrono::steady_clock::time_point done;  // when its answer (or fault) ended
    bool dropped = false;  // the service went down as it came: it never acted on it
  };

  FaultServer();
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The same server under another host name.
  std::string otherHostOrigin() const { return "http://localhost:" + std::to_string(port_); }
  // The first request for `path` from now on meets `fault`; a redirect goes to `elsewhere`.
  void inject(const std::string& path, Fault fault, const std::string& elsewhere = "");
  // The command the next poll without a fault gets.
  void queueCommand(const std::string& json);
  // What a request for `path` without a fault gets from now on: 200 with this body.
  void answer(const std::string& path, std::string body,
              std::string contentType = "application/json");
  // Lets one request at kGatePath through (the one held now, else the next), answered 204: a
  // page that asks for it and reloads when it comes moves on when the test says so.
  void openGate();
  // Waits until `path` has had `count` requests arrive (answered or not), at most `bound`.
  bool waitForArrivals(const std::string& path, std::size_t count,
                       std::chrono::seconds bound) const;
  std::vector<Request> received(const std::string& path) const;
  // Waits until `path` has had `count` requests, at most `bound`.
  bool waitForRequests(const std::string& path, std::size_t count,
                       std::chrono::seconds bound) const;

  static constexpr std::chrono::seconds kDownFor{6};
  static constexpr const char* kGatePath = "/next";

 private:
  void listenAgain();
  // Cuts every connection and refuses new ones for kDownFor; then records `request`, the one
  // that took it down.
  void goDown(Request request);
  void accept(int listener);
  void serve(int fd);
  // Waits until the client closes `fd`, the server stops or `bound` passes.
  void holdUntilGone(int fd, std::chrono::milliseconds bound);
  // Holds `fd` until the gate opens (true) or the client or the server goes (false).
  bool holdUntilGateOpens(int fd);
  void answerFault(int fd, Fault fault, const Request& request, const std::string& elsewhere);
  void record(Request request);

  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  int listener_ = -1;
  std::vector<std::thread> threads_;
  std::set<int> open_;  // connections being served, until they end or the service goes down
  std::map<std::string, std::pair<Fault, std::string>> faults_;
  std::vector<std::string> commands_;
  std::map<std::string, std::pair<std::string, std::string>> answers_;  // body, content type
  std::size_t gatesOpened_ = 0, gatesPassed_ = 0;
  std::map<std::string, std::size_t> arrived_;
  std::vector<Request> received_;
};

}  // namespace tolvin::testing
