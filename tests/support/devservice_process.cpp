/*
 * Runs tolvin-devservice as a child process and talks to its admin API over HTTP. The constructor
 * returns once the service has printed a line, takes the origin from it, then reads the admin key
 * from the file it named on the command line. admin() builds its requests from those two values,
 * and the destructor ends the process.
 */
#include "support/devservice_process.h"

#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "core/text.h"
#include "platform/http.h"

namespace tolvin::testing {

using namespace std::chrono_literals;

DevServiceProcess::DevServiceProcess(const std::filesystem::path& dir, double pollHoldSeconds,
                                     std::vector<std::string> extraArgs, int port) {
  // Held by shared pointers, not captured by reference: the reader thread may still call the
  // callback after this constructor has returned or thrown, when its locals are gone.
  auto ready = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto text = std::make_shared<std::string>();
  const auto keyFile = dir / "admin.key";
  std::vector<std::string> args = {"--port",           std::to_string(port),
                                   "--poll-hold",      std::to_string(pollHoldSeconds),
                                   "--admin-key-file", keyFile.string()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  process_ = Subprocess::spawn({.executable = std::string(TOLVIN_BIN_DIR) + "/tolvin-devservice",
                                .args = std::move(args),
                                .onOutput = [ready, text](std::string_view s) {
                                  std::lock_guard lock(ready->first);
                                  *text += s;
                                  ready->second.notify_all();
                                }});
  // Stays locked to the end of the constructor, so the text cannot grow while the origin is cut
  // from it.
  std::unique_lock lock(ready->first);
  const bool up =
      ready->second.wait_for(lock, 10s, [&] { return text->find('\n') != std::string::npos; });
  if (!up) throw std::runtime_error("tolvin-devservice did not start");
  const auto at = text->find("http://");
  origin_ = std::string(trimWhitespace(text->substr(at)));
  std::ifstream in(keyFile);
  std::getline(in, key_);
}

DevServiceProcess::~DevServiceProcess() {
  process_->signal(SIGTERM);
  process_->waitFor(5s);
}

Json DevServiceProcess::admin(const std::string& method, const std::string& path,
                              const Json& body) const {
  HttpRequest request;
  request.method = method;
  request.url = origin_ + path;
  request.headers = {{"authorization", "Bearer " + key_}, {"content-type", "application/json"}};
  if (!body.is_null()) request.body = body.dump();
  // Longer than the wait a caller can ask for in the path, such as sendCommand's ?wait=30.
  request.timeout = 70s;
  const HttpResponse response = Http().perform(request);
  return Json::parse(response.body, nullptr, false);
}

}  // namespace tolvin::testing
