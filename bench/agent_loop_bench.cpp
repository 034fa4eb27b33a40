// Commands per second through the whole poll loop: poll, dispatch (an action that fails at
// once), result post, against a local keep-alive HTTP server.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/sleeper.h"
#include "fakes/fake_display.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_workspace.h"
#include "platform/http.h"
#include "platform/linux/secret_store_libsecret.h"
#include "support/temp_dir.h"

namespace {

using namespace tolvin;

// Answers every poll with a command at once and counts the results.
class CommandServer {
 public:
  CommandServer() {
    server_.set_keep_alive_max_count(10'000'000);
    server_.set_tcp_nodelay(true);
    server_.Get("/api/devices/poll", [this](const httplib::Request&, httplib::Response& res) {
      const std::string id = "c" + std::to_string(next_++);
      res.set_content(R"({"enabled":true,"command":{"id":")" + id +
                          R"(","action":"no_such_action","args":{}}})",
                      "application/json");
    });
    server_.Post("/api/devices/result", [this](const httplib::Request&, httplib::Response& res) {
      ++results_;
      res.status = 200;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~CommandServer() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  long results() const { return results_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<long> next_{0}, results_{0};
};

void runLoop(benchmark::State& state, SecretStore& secrets) {
  CommandServer server;
  tolvin::testing::TempDir dir;
  Prefs prefs(dir.path() / "settings.json");
  const Keychain keychain(secrets, "app.tolvin.Tolvin.bench");
  GMainContext* context = g_main_context_new();
  const MainQueue queue(context);
  const Http http;
  tolvin::testing::FakeDisplay display;
  tolvin::testing::FakeWorkspace workspace;
  tolvin::testing::FakePermissions permissions;
  auto agent = std::make_shared<DeviceAgent>(AgentContext{prefs, keychain, RealSleeper::shared(),
                                                          queue, http, LocalCoder::shared(),
                                                          display, workspace, permissions});
  prefs.setString("server", server.origin());
  keychain.set("token", "bench-token");
  for (auto _ : state) {
    agent->cycle();
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["results"] = double(server.results());
  keychain.set("token", std::nullopt);
  agent.reset();
  g_main_context_unref(context);
}

// The token read from memory: the loop and HTTP alone.
void BM_CommandsPerSecond_MemoryToken(benchmark::State& state) {
  tolvin::testing::FakeSecretStore secrets;
  runLoop(state, secrets);
}
BENCHMARK(BM_CommandsPerSecond_MemoryToken)->UseRealTime()->MinTime(2.0);

// The token read from the Secret Service every cycle, as the app does.
void BM_CommandsPerSecond_Keyring(benchmark::State& state) {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    state.SkipWithError("needs a session bus with a keyring (run through bench/run)");
    return;
  }
  LibsecretStore secrets;
  runLoop(state, secrets);
}
BENCHMARK(BM_CommandsPerSecond_Keyring)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
