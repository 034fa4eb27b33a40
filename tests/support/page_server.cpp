#include "support/page_server.h"

#include <httplib.h>

namespace tolvin::testing {

PageServer::PageServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_.contains(req.path); });
    const auto it = pages_.find(req.path);
    if (it == pages_.end()) {
      res.status = 404;
      return;
    }
    for (const auto& [name, value] : it->second.headers) res.set_header(name, value);
    res.set_content(it->second.body, it->second.contentType);
  });
  // One request per connection, with a generous wait for it: a zero keep-alive wait dropped
  // a connection whose request came a few milliseconds after the connect on a busy machine.
  server_->set_keep_alive_max_count(1);
  server_->set_keep_alive_timeout(10);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

PageServer::~PageServer() {
  release();
  server_->stop();
  thread_.join();
}

void PageServer::add(const std::string& path, Page page) {
  std::lock_guard lock(mutex_);
  pages_[path] = std::move(page);
}

void PageServer::hold(const std::string& path) {
  std::lock_guard lock(mutex_);
  held_.insert(path);
}

void PageServer::release() {
  {
    std::lock_guard lock(mutex_);
    held_.clear();
  }
  released_.notify_all();
}

}  // namespace tolvin::testing
