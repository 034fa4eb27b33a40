#include "agent/device_agent.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "agent/poll_answer.h"
#include "core/endpoints.h"
#include "core/error.h"
#include "core/keychain.h"
#include "core/local_time.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/sleeper.h"
#include "platform/http.h"
#include "platform/permissions.h"

namespace tolvin {

using namespace std::chrono_literals;
namespace st = agent_state;

namespace {

constexpr auto kNotSetUpWait = 3s;
constexpr auto kPausedWait = 3s;
constexpr auto kOfflineWait = 5s;
constexpr auto kTurnedOffWait = 10s;
constexpr const char* kBannerNotShown =
    "The banner that shows an agent is using this computer could not be shown, so the action "
    "was not performed.";

bool isPermissionError(const Error& e) {
  return e.domain() == kTolvinDomain && (e.code() == 1 || e.code() == 4);
}

}  // namespace

DeviceAgent::DeviceAgent(AgentContext context) : DeviceAgent(context, std::make_unique<Banner>()) {}

DeviceAgent::DeviceAgent(AgentContext context, std::unique_ptr<Banner> banner)
    : ctx_(context),
      screen_(context.display, context.sleeper, context.session),
      banner_(std::move(banner)) {}

void DeviceAgent::start() {
  std::weak_ptr<DeviceAgent> weak = weak_from_this();
  banner_->onStop = [weak] {
    if (auto self = weak.lock()) {
      self->storePaused(true);
      self->setState(st::kPaused);
    }
  };
  std::thread([self = shared_from_this()] { self->loop(); }).detach();
}

bool DeviceAgent::paused() const {
  return ctx_.prefs.boolFor("paused");
}

void DeviceAgent::storePaused(bool value) {
  const bool saved = ctx_.prefs.setBool("paused", value);
  if (!value || saved) {
    unsavedPause_ = false;
    return;
  }
  if (unsavedPause_.exchange(true)) return;  // told already
  ctx_.mainQueue.post([self = shared_from_this()] { self->onPauseNotSaved_(); });
}

void DeviceAgent::setPaused(bool value) {
  storePaused(value);
  if (value) {
    setState(st::kPaused);
  } else {
    // From the main thread: what is known of the token, never a wait on the keyring.
    setState(knownToken().value ? st::kOn : st::kNotSetUp);
  }
}

std::optional<std::string> DeviceAgent::server() const {
  return ctx_.prefs.stringFor("server");
}
bool DeviceAgent::setServer(const std::optional<std::string>& value) {
  return ctx_.prefs.setString("server", value);
}
std::optional<std::string> DeviceAgent::token() const {
  return ctx_.keychain.get("token");
}
std::optional<std::string> DeviceAgent::setToken(const std::optional<std::string>& value) {
  return ctx_.keychain.set("token", value);
}
KnownSecret DeviceAgent::knownToken() const {
  return ctx_.keychain.cached("token");
}
std::string DeviceAgent::tokenPlace() const {
  return ctx_.keychain.place("token");
}
void DeviceAgent::setTokenInBackground(const std::optional<std::string>& value) {
  ctx_.keychain.setInBackground("token", value);
}
std::optional<std::string> DeviceAgent::pairedUser() const {
  return ctx_.prefs.stringFor("pairedUser");
}
void DeviceAgent::setPairedUser(const std::optional<std::string>& value) {
  ctx_.prefs.setString("pairedUser", value);
}

std::string DeviceAgent::state() const {
  std::lock_guard lock(textMutex_);
  return state_;
}

std::string DeviceAgent::lastAction() const {
  std::lock_guard lock(textMutex_);
  return lastAction_;
}

void DeviceAgent::setState(const std::string& value) {
  std::lock_guard lock(textMutex_);
  if (state_ == value) return;
  state_ = value;
  // Posted under the lock so notifications keep the order of the assignments.
  ctx_.mainQueue.post([self = shared_from_this()] { self->onChange_(); });
}

HttpRequest DeviceAgent::pollRequest(const std::string& origin, const std::string& token) {
  HttpRequest poll;
  poll.method = "GET";
  poll.url = origin + endpoints::kPoll;
  poll.headers = {{"authorization", "Bearer " + token}};
  poll.timeout = kPollTimeout;
  return poll;
}

HttpRequest DeviceAgent::resultRequest(const std::string& origin, const std::string& token,
                                       const Json& record) {
  HttpRequest post;
  post.method = "POST";
  post.url = origin + endpoints::kResult;
  post.headers = {{"authorization", "Bearer " + token}, {"content-type", "application/json"}};
  // Texts that are not valid UTF-8 are replaced rather than failing the whole record.
  post.body = record.dump(-1, ' ', false, Json::error_handler_t::replace);
  post.timeout = kResultTimeout;
  post.atMostOnce = true;  // the service may have taken the first copy
  return post;
}

void DeviceAgent::loop() {
  while (true) cycle();
}

void DeviceAgent::cycle() {
  const std::optional<std::string> origin = server();
  const std::optional<std::string> tok = token();
  if (!origin || !tok) {
    setState(st::kNotSetUp);
    ctx_.sleeper.sleep(kNotSetUpWait);
    return;
  }
  if (paused()) {
    setState(st::kPaused);
    ctx_.sleeper.sleep(kPausedWait);
    return;
  }

  const HttpResponse answer = ctx_.http.perform(pollRequest(*origin, *tok));

  switch (answer.status) {
    case 200: {
      const PollAnswer read = readPollAnswer(answer.body);
      switch (read.kind) {
        case PollAnswer::Kind::kUnreadable:
          setState(st::kOffline);
          ctx_.sleeper.sleep(kOfflineWait);
          return;
        case PollAnswer::Kind::kTurnedOff:
          setState(st::kTurnedOff);
          ctx_.sleeper.sleep(kTurnedOffWait);
          return;
        case PollAnswer::Kind::kNoCommand:
          return;
        case PollAnswer::Kind::kCommand:
          perform(*origin, *tok, read);
          return;
      }
      return;
    }
    case 204:
      setState(st::kOn);
      return;
    case 401:
      setToken(std::nullopt);
      setPairedUser(std::nullopt);
      setState(st::kNotSetUp);
      return;
    default:
      setState(st::kOffline);
      ctx_.sleeper.sleep(kOfflineWait);
      return;
  }
}

void DeviceAgent::perform(const std::string& origin, const std::string& token,
                          const PollAnswer& command) {
  const std::string& id = command.id;
  const std::string& action = command.action;
  const ArgMap& args = command.args;

  setState(st::kWorking);
  const auto started = std::chrono::system_clock::now();
  const auto startedSteady = std::chrono::steady_clock::now();

  Json record = {{"id", id}};
  CommandOutcome outcome;
  try {
    // Never unseen: a banner that cannot come up refuses the action.
    if (!banner_->showAndWait()) throw tolvinError(9, kBannerNotShown);
    record["result"] = run(action, args, outcome);
    record["ok"] = true;
  } catch (const Error& e) {
    record["ok"] = false;
    record["result"] = {{"error", e.message()}};
    outcome.failure = e;
    if (isPermissionError(e)) onPermissionMissing_();
  } catch (const std::exception& e) {
    record["ok"] = false;
    record["result"] = {{"error", std::string(e.what())}};
    outcome.failure = Error("", 0, e.what());  // none of ours: no domain, no code
  }

  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - startedSteady);
  {
    const std::string stamp = action + " \u00B7 " + shortLocalTime(std::time(nullptr));
    std::lock_guard lock(textMutex_);
    lastAction_ = stamp;
  }

  ctx_.http.perform(resultRequest(origin, token, record));  // a lost result is not retried
  onCommandDone_(action, args, std::move(record), std::move(outcome), started, took);

  setState(paused() ? st::kPaused : st::kOn);
}

}  // namespace tolvin
