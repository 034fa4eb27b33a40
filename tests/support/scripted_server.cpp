#include "support/scripted_server.h"

#include <httplib.h>

namespace tolvin::testing {

ScriptedServer::ScriptedServer() : server_(std::make_unique<httplib::Server>()) {
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Received r{req.method, req.path, req.body, {}};
    for (const auto& [name, value] : req.headers) r.headers[name] = value;
    Answer a;
    {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(r));
      if (!answers_.empty()) {
        a = answers_.front();
        answers_.pop_front();
      }
    }
    res.status = a.status;
    if (!a.body.empty()) res.set_content(a.body, "application/json");
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  // One request per connection, answered with "Connection: close": a client never sends on a
  // connection the server is closing, and stopping never waits for a kept-alive client. The
  // wait for a new connection's request is generous, as a busy machine may need; a zero wait
  // dropped connections whose request came a few milliseconds after the connect.
  server_->set_keep_alive_max_count(1);
  server_->set_keep_alive_timeout(10);
  server_->set_tcp_nodelay(true);
  const int port = server_->bind_to_any_port("127.0.0.1");
  origin_ = "http://127.0.0.1:" + std::to_string(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop runs would be lost, and the join would hang.
  while (!server_->is_running()) std::this_thread::yield();
}

ScriptedServer::~ScriptedServer() {
  server_->stop();
  thread_.join();
}

void ScriptedServer::script(std::vector<Answer> answers) {
  std::lock_guard lock(mutex_);
  answers_.assign(answers.begin(), answers.end());
}

std::vector<ScriptedServer::Received> ScriptedServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

}  // namespace tolvin::testing
