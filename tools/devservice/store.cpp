#include "store.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace devservice {
namespace {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Json commandJson(const std::string& id, const std::string& action, const Json& args) {
  return Json{{"id", id}, {"action", action}, {"args", args}};
}

}  // namespace

std::string randomSecret() {
  std::random_device device;  // the kernel's random source
  std::string out;
  for (int i = 0; i < 8; ++i) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", unsigned(device()));
    out += buf;
  }
  return out;
}

std::string Store::signIn(const std::string& userName) {
  const std::string session = randomSecret();
  std::lock_guard lock(mutex_);
  sessions_[session] = userName;
  return session;
}

std::optional<std::string> Store::userForSession(const std::string& session) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

Store::Paired Store::pair(const std::string& userId, const std::string& name,
                          const std::string& platform) {
  const std::string token = randomSecret();
  std::lock_guard lock(mutex_);
  Device* device = nullptr;
  for (auto& [id, d] : devices_) {
    if (d.userId == userId && d.name == name) device = &d;
  }
  if (device == nullptr) {
    const std::string id = "dev-" + std::to_string(++serial_);
    device = &devices_[id];
    device->id = id;
    device->userId = userId;
    device->name = name;
  }
  tokens_.erase(device->token);
  device->token = token;
  device->platform = platform;
  tokens_[token] = device->id;
  return {device->id, token};
}

Store::Store(std::chrono::milliseconds pollHold, std::function<std::int64_t()> clock)
    : pollHold_(pollHold), clock_(clock ? std::move(clock) : nowMs) {}

Store::Device* Store::deviceForTokenLocked(const std::string& token) {
  const auto it = tokens_.find(token);
  if (it == tokens_.end()) return nullptr;
  return &devices_.at(it->second);
}

PollOutcome Store::poll(const std::string& token, std::chrono::milliseconds hold) {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + hold;
  while (true) {
    Device* device = deviceForTokenLocked(token);
    if (device == nullptr) return {PollOutcome::Kind::kUnknownToken, {}};
    device->lastPollMs = clock_();
    if (!device->enabled) return {PollOutcome::Kind::kDisabled, {}};
    if (!device->queue.empty()) {
      const Command& c = commands_.at(device->queue.front());
      device->queue.pop_front();
      return {PollOutcome::Kind::kCommand, commandJson(c.id, c.action, c.args)};
    }
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A held poll is contact too, until its end.
      if (Device* held = deviceForTokenLocked(token)) held->lastPollMs = clock_();
      return {PollOutcome::Kind::kNothing, {}};
    }
  }
}

bool Store::giveBack(const std::string& commandId) {
  std::lock_guard lock(mutex_);
  const auto it = commands_.find(commandId);
  if (it == commands_.end() || it->second.record) return false;
  const auto d = devices_.find(it->second.deviceId);
  if (d == devices_.end()) return false;
  auto& queue = d->second.queue;
  if (std::find(queue.begin(), queue.end(), commandId) == queue.end()) queue.push_front(commandId);
  changed_.notify_all();
  return true;
}

bool Store::postResult(const std::string& token, const Json& record) {
  std::lock_guard lock(mutex_);
  Device* device = deviceForTokenLocked(token);
  if (device == nullptr || !record.is_object() || !record.contains("id") ||
      !record["id"].is_string()) {
    return false;
  }
  const auto it = commands_.find(record["id"].get<std::string>());
  if (it == commands_.end() || it->second.deviceId != device->id) return false;
  it->second.record = Json{{"ok", record.value("ok", false)},
                           {"result", record.contains("result") ? record["result"] : Json()}};
  changed_.notify_all();
  return true;
}

std::optional<std::string> Store::enqueue(const std::string& deviceId, const std::string& action,
                                          const Json& args) {
  std::lock_guard lock(mutex_);
  const auto d = devices_.find(deviceId);
  if (d == devices_.end()) return std::nullopt;
  const std::string id = "cmd-" + std::to_string(++serial_);
  commands_[id] = Command{id, deviceId, action, args.is_object() ? args : Json::object(), {}};
  order_.push_back(id);
  d->second.queue.push_back(id);
  changed_.notify_all();
  return id;
}

std::optional<Json> Store::waitResult(const std::string& commandId,
                                      std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    const auto it = commands_.find(commandId);
    if (it == commands_.end()) return std::nullopt;
    const Command& c = it->second;
    if (c.record || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      const auto again = commands_.find(commandId);
      Json out = commandJson(again->second.id, again->second.action, again->second.args);
      out["deviceId"] = again->second.deviceId;
      if (again->second.record) {
        out["ok"] = (*again->second.record)["ok"];
        out["result"] = (*again->second.record)["result"];
      }
      return out;
    }
  }
}

bool Store::setEnabled(const std::string& deviceId, bool enabled) {
  std::lock_guard lock(mutex_);
  const auto d = devices_.find(deviceId);
  if (d == devices_.end()) return false;
  d->second.enabled = enabled;
  changed_.notify_all();
  return true;
}

bool Store::revoke(const std::string& deviceId) {
  std::lock_guard lock(mutex_);
  const auto d = devices_.find(deviceId);
  if (d == devices_.end()) return false;
  tokens_.erase(d->second.token);
  d->second.token.clear();
  changed_.notify_all();
  return true;
}

std::optional<std::string> Store::deviceOwner(const std::string& deviceId) const {
  std::lock_guard lock(mutex_);
  const auto d = devices_.find(deviceId);
  if (d == devices_.end()) return std::nullopt;
  return d->second.userId;
}

std::string Store::stateLocked(const Device& device) const {
  if (device.token.empty()) return "revoked";
  if (!device.enabled) return "turned off";
  if (device.lastPollMs == 0) return "never polled";
  if (clock_() - device.lastPollMs > (pollHold_ + kPollMargin).count()) return "stopped polling";
  return "polling";
}

Json Store::snapshot(const std::optional<std::string>& userId) const {
  std::lock_guard lock(mutex_);
  Json devices = Json::array();
  for (const auto& [id, d] : devices_) {
    if (userId && d.userId != *userId) continue;
    devices.push_back({{"id", d.id},
                       {"user", d.userId},
                       {"name", d.name},
                       {"platform", d.platform},
                       {"enabled", d.enabled},
                       {"paired", !d.token.empty()},
                       {"queued", d.queue.size()},
                       {"lastPollMs", d.lastPollMs},
                       {"state", stateLocked(d)}});
  }
  Json commands = Json::array();
  // The newest 50 commands, newest first.
  for (auto it = order_.rbegin(); it != order_.rend() && commands.size() < 50; ++it) {
    const Command& c = commands_.at(*it);
    if (userId && devices_.at(c.deviceId).userId != *userId) continue;
    Json entry = commandJson(c.id, c.action, c.args);
    entry["deviceId"] = c.deviceId;
    if (c.record) {
      entry["ok"] = (*c.record)["ok"];
      entry["result"] = (*c.record)["result"];
    }
    commands.push_back(std::move(entry));
  }
  return Json{{"devices", devices}, {"commands", commands}};
}

}  // namespace devservice
