/*
 * Runs a small HTTP server on its own threads: one accepts connections and starts a thread for
 * each, which reads requests in a loop, picks a fault or a normal answer by path, and records the
 * request once that ends. Tests call in from their own thread, so queues, counters, records and
 * the set of open sockets are shared under one mutex, with a condition variable waking the
 * waiters. A socket is shut down by whoever wants it ended but closed by the thread that serves
 * it. Going down swaps the listener for one that is bound but not listening, and a timer thread
 * later makes it listen again.
 */
#include "faults/fault_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "support/raw_server.h"

namespace tolvin::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Longer than the 40 s and 60 s after which the agent test expects the client to give up, so the
// client is the one that ends the wait.
constexpr auto kSlowAnswer = 70s;
constexpr std::size_t kHugeBody = 50u << 20;

// A socket bound to `port` (0: any) on 127.0.0.1; refusing connections until it listens.
int boundSocket(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // goDown binds the same port again while the old listener may still be open and cut connections
  // linger; without this option that bind could fail.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(std::uint16_t(port));
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("FaultServer: cannot bind");
  }
  // Port 0 lets the kernel choose; writing the choice back makes a later call with the same
  // variable ask for that very port.
  port = ntohs(addr.sin_port);
  return fd;
}

// The request target without its query: "GET /a?x=1 HTTP/1.1" gives "/a".
std::string pathOf(const std::string& head) {
  const std::size_t start = head.find(' ') + 1;
  std::string target = head.substr(start, head.find(' ', start) - start);
  if (const std::size_t q = target.find('?'); q != std::string::npos) target.resize(q);
  return target;
}

}  // namespace

FaultServer::FaultServer() {
  listener_ = boundSocket(port_);
  listenAgain();
}

FaultServer::~FaultServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    // Shutting down wakes a thread blocked in a read; closing is left to that thread, so the
    // number can't be reused under it.
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  while (true) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    // Joined without the lock, because these threads need it to finish.
    for (std::thread& t : threads) t.join();
  }
  // Still set when the server stops while down: that listener has no accept thread to close it.
  if (listener_ >= 0) ::close(listener_);
}

// Replaces a fault still waiting for the same path; serve removes it once it is used.
void FaultServer::inject(const std::string& path, Fault fault, const std::string& elsewhere) {
  std::lock_guard lock(mutex_);
  faults_[path] = {fault, elsewhere};
}

void FaultServer::queueCommand(const std::string& json) {
  std::lock_guard lock(mutex_);
  commands_.push_back(json);
}

void FaultServer::answer(const std::string& path, std::string body, std::string contentType) {
  std::lock_guard lock(mutex_);
  answers_[path] = {std::move(body), std::move(contentType)};
}

// Passes are counted, so opening before a request comes lets the next one through. No notify is
// needed: held requests look again every 100 ms.
void FaultServer::openGate() {
  std::lock_guard lock(mutex_);
  ++gatesOpened_;
}

bool FaultServer::waitForArrivals(const std::string& path, std::size_t count,
                                  std::chrono::seconds bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] {
    const auto it = arrived_.find(path);
    return it != arrived_.end() && it->second >= count;
  });
}

std::vector<FaultServer::Request> FaultServer::received(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> out;
  for (const Request& r : received_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Counts requests whose answer or fault has ended, dropped ones too, so one still being held is
// not seen here, unlike in waitForArrivals.
bool FaultServer::waitForRequests(const std::string& path, std::size_t count,
                                  std::chrono::seconds bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] {
    std::size_t n = 0;
    for (const Request& r : received_) n += r.path == path;
    return n >= count;
  });
}

void FaultServer::record(Request request) {
  {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(request));
  }
  changed_.notify_all();
}

// Under the lock.
void FaultServer::listenAgain() {
  if (::listen(listener_, 16) != 0) throw std::runtime_error("FaultServer: cannot listen");
  // The thread keeps its own copy of the descriptor and can tell by it when goDown has replaced
  // the listener.
  threads_.emplace_back([this, fd = listener_] { accept(fd); });
}

void FaultServer::goDown(Request request) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      ::shutdown(listener_, SHUT_RDWR);  // its accept ends and closes it
      // Cut, and no longer open: a request held on one of them can no longer take the gate.
      for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
      open_.clear();
      // The old listener is not closed yet, so the new one gets a different number, and the old
      // accept thread closes only its own.
      listener_ = boundSocket(port_);  // bound, not listening: connections are refused
      threads_.emplace_back([this] {
        std::unique_lock lock(mutex_);
        // False means the time passed without a stop. The lock is held again by then, as
        // listenAgain requires.
        if (!changed_.wait_for(lock, kDownFor, [&] { return stopping_; })) listenAgain();
      });
    }
    // Only now: whoever waits for this request finds the service down already.
    ++arrived_[request.path];
    received_.push_back(std::move(request));
  }
  changed_.notify_all();
}

void FaultServer::accept(int listener) {
  while (true) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (fd < 0 || stopping_ || listener != listener_) {
      if (fd >= 0) ::close(fd);
      ::close(listener);
      if (listener == listener_) listener_ = -1;
      return;
    }
    open_.insert(fd);
    threads_.emplace_back([this, fd] {
      serve(fd);
      std::lock_guard lock(mutex_);
      // Removed before closing, under one lock: once closed, the number may belong to a new
      // connection.
      open_.erase(fd);
      ::close(fd);
    });
  }
}

void FaultServer::holdUntilGone(int fd, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char byte;
      // Peeking leaves the byte for the next readRequest.
      if (::recv(fd, &byte, 1, MSG_PEEK) <= 0) return;  // closed (or reset) by the client
    }
  }
}

bool FaultServer::holdUntilGateOpens(int fd) {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      // goDown empties open_, so a connection it cut cannot use up a pass meant for a later
      // request.
      if (stopping_ || !open_.contains(fd)) return false;
      if (gatesOpened_ > gatesPassed_) {
        ++gatesPassed_;
        return true;
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char byte;
      if (::recv(fd, &byte, 1, MSG_PEEK) <= 0) return false;  // the page went away
    }
  }
}

void FaultServer::serve(int fd) {
  while (true) {
    const std::string raw = RawServer::readRequest(fd);
    if (raw.empty()) return;
    Request request;
    request.at = Clock::now();
    const std::size_t headEnd = raw.find("\r\n\r\n") + 4;
    request.head = raw.substr(0, headEnd);
    request.body = raw.substr(headEnd);
    request.method = raw.substr(0, raw.find(' '));
    request.path = pathOf(request.head);

    std::pair<Fault, std::string> fault{Fault::kNone, ""};
    std::string command;
    std::optional<std::pair<std::string, std::string>> answer;
    {
      std::lock_guard lock(mutex_);
      if (const auto it = answers_.find(request.path); it != answers_.end()) answer = it->second;
      // A fault goes first and leaves the queued command for a later poll.
      if (const auto it = faults_.find(request.path); it != faults_.end()) {
        fault = it->second;
        faults_.erase(it);
      } else if (request.path == "/api/devices/poll" && !commands_.empty()) {
        command = commands_.front();
        commands_.erase(commands_.begin());
      }
      if (fault.first != Fault::kDown) ++arrived_[request.path];
    }
    if (fault.first == Fault::kDown) {
      request.dropped = true;
      request.done = Clock::now();
      goDown(std::move(request));
      return;
    }
    changed_.notify_all();
    if (fault.first != Fault::kNone) {
      answerFault(fd, fault.first, request, fault.second);
      request.done = Clock::now();
      record(std::move(request));
      return;  // the connection is not reused after a fault
    }
    if (request.path == "/api/devices/poll") {
      // The command was chosen before this wait, so one queued meanwhile goes to the next poll.
      if (command.empty()) holdUntilGone(fd, 1s);
      RawServer::send(fd,
                      command.empty()
                          ? RawServer::answer(204, "")
                          : RawServer::answer(200, command, "Content-Type: application/json\r\n"));
    } else if (request.path == kGatePath) {
      // Ends unrecorded, though the arrival was already counted.
      if (!holdUntilGateOpens(fd)) return;
      RawServer::send(fd, RawServer::answer(204, "", "Cache-Control: no-store\r\n"));
    } else if (answer) {
      RawServer::send(fd, RawServer::answer(200, answer->first,
                                            "Content-Type: " + answer->second +
                                                "\r\nCache-Control: no-store\r\n"));
    } else {
      RawServer::send(
          fd, RawServer::answer(200, R"({"ok":true})", "Content-Type: application/json\r\n"));
    }
    request.done = Clock::now();
    record(std::move(request));
  }
}

void FaultServer::answerFault(int fd, Fault fault, const Request& request,
                              const std::string& elsewhere) {
  const std::string json = "Content-Type: application/json\r\n";
  switch (fault) {
    case Fault::kSlow:
      holdUntilGone(fd, kSlowAnswer);
      RawServer::send(fd, RawServer::answer(204, ""));
      return;
    case Fault::kHungMidBody:
      // Promises 1000 bytes and sends 21, so the client keeps waiting for the rest.
      RawServer::send(fd,
                      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                      "Content-Length: 1000\r\n\r\n{\"command\": {\"id\": \"c");
      holdUntilGone(fd, kSlowAnswer);
      return;
    case Fault::kServerError:
      RawServer::send(fd, RawServer::answer(500, R"({"error":"internal"})", json));
      return;
    case Fault::kGarbage:
      // The explicit length keeps the zero byte, where the string would otherwise end after
      // "<html>".
      RawServer::send(fd, RawServer::answer(200, std::string("<html>\0\xff{\"command\":", 20),
                                            "Content-Type: text/html\r\n"));
      return;
    case Fault::kHuge: {
      RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(kHugeBody) + "\r\n\r\n");
      const std::string chunk(1 << 20, ' ');
      for (std::size_t sent = 0; sent < kHugeBody; sent += chunk.size()) {
        // A client that hangs up gives an error here; without MSG_NOSIGNAL it would raise SIGPIPE
        // and could end the test process.
        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) return;  // dropped
      }
      return;
    }
    case Fault::kUnauthorized:
      RawServer::send(fd, RawServer::answer(401, R"({"error":"Unknown device."})", json));
      return;
    case Fault::kRedirectAway:
      RawServer::send(fd,
                      RawServer::answer(302, "", "Location: " + elsewhere + request.path + "\r\n"));
      return;
    // Nothing is sent for a cut: serve returns next and its thread closes the connection. The
    // other two never get here, as serve handles them first.
    case Fault::kCutAfterRequest:
    case Fault::kDown:
    case Fault::kNone:
      return;
  }
}

}  // namespace tolvin::testing
