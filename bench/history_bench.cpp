// What the activity history costs: the round trip of a command through the poll loop with the
// history on beside off, and the database's size per 1,000 commands with screenshots.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <httplib.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/base64.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/sleeper.h"
#include "fakes/fake_display.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_workspace.h"
#include "history/activity_recorder.h"
#include "platform/http.h"
#include "platform/jpeg.h"
#include "support/temp_dir.h"

namespace {

using namespace tolvin;

// Answers every poll with a command at once.
class CommandServer {
 public:
  CommandServer() {
    server_.set_keep_alive_max_count(10'000'000);
    server_.set_tcp_nodelay(true);
    server_.Get("/api/devices/poll", [this](const httplib::Request&, httplib::Response& res) {
      const std::string id = "c" + std::to_string(next_++);
      res.set_content(R"({"enabled":true,"command":{"id":")" + id +
                          R"(","action":"cursor_position","args":{}}})",
                      "application/json");
    });
    server_.Post("/api/devices/result",
                 [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~CommandServer() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<long> next_{0};
};

std::unique_ptr<ActivityRecorder> makeRecorder(Prefs& prefs, const std::filesystem::path& db) {
  return std::make_unique<ActivityRecorder>(
      prefs, "/home/bench", [db] { return openActivityLog(db); },
      [](std::string_view jpeg) {
        return jpegThumbnail(jpeg, ActivityRecorder::kThumbnailWidth,
                             ActivityRecorder::kThumbnailQuality);
      });
}

// One command's round trip: poll, perform, post, and the history's hand-over when it is on
// (history 1: the worker may still be writing the previous entry; 2: it is done).
void BM_CommandRoundTrip(benchmark::State& state) {
  const bool history = state.range(0) != 0;
  CommandServer server;
  tolvin::testing::TempDir dir;
  Prefs prefs(dir.path() / "settings.json");
  tolvin::testing::FakeSecretStore secrets;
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
  const auto recorder = makeRecorder(prefs, dir.path() / "history.sqlite3");
  if (history) {
    agent->setOnCommandDone([&recorder](const std::string& action, const ArgMap& args, Json record,
                                        CommandOutcome outcome,
                                        std::chrono::system_clock::time_point at,
                                        std::chrono::milliseconds took) {
      recorder->command(action, args, std::move(record), outcome, at, took);
    });
  }
  prefs.setString("server", server.origin());
  keychain.set("token", "bench-token");
  for (auto _ : state) {
    if (history) {
      // At an agent's pace the worker keeps up: commands come no faster than it writes them.
      // It may still be writing the last one while this command runs, as it would then.
      state.PauseTiming();
      while (recorder->waiting() > (state.range(0) == 2 ? 0 : 1)) std::this_thread::yield();
      state.ResumeTiming();
    }
    agent->cycle();
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
  agent.reset();
  g_main_context_unref(context);
}
BENCHMARK(BM_CommandRoundTrip)
    ->ArgName("history")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)  // on, with the worker done before each command: the hand-over alone
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// What the poll thread itself spends on an entry: describing it and handing it over (the
// worker writes it meanwhile). A click, and a screenshot whose picture is moved, not copied.
void BM_RecordingHandOff(benchmark::State& state, const std::string& action, bool picture);

// A screenshot-like picture: flat panels, lines of "text" and a photo-like corner.
std::string screenshotJpeg(int width, int height, int seed) {
  std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
      const bool textRow = (y / 14) % 2 == 0 && ((x * 7 + y * 3 + seed) % 11) < 5;
      const std::uint8_t panel = x < width / 5 ? 230 : 250;
      const std::uint8_t v = textRow ? 40 : panel;
      const bool photo = x > width * 2 / 3 && y > height / 2;
      p[0] = photo ? std::uint8_t(128 + 100 * std::sin((x + seed) / 17.0)) : v;
      p[1] = photo ? std::uint8_t(128 + 100 * std::cos(y / 13.0)) : v;
      p[2] = photo ? std::uint8_t((x ^ y) & 0xff) : v;
    }
  }
  return encodeJpeg(rgb, width, height, 70);
}

// 1,000 screenshots recorded, as the agent records them: the history's size on disk.
void BM_DatabaseSizePer1000Screenshots(benchmark::State& state) {
  const std::string image = base64Encode(screenshotJpeg(1280, 800, 3));
  for (auto _ : state) {
    tolvin::testing::TempDir dir;
    Prefs prefs(dir.path() / "settings.json");
    const auto database = dir.path() / "history.sqlite3";
    {
      const auto recorder = makeRecorder(prefs, database);
      for (int i = 0; i < 1000; ++i) {
        recorder->command("screenshot", Json::object(),
                          {{"id", "c"}, {"ok", true}, {"result", {{"image", image}}}}, {},
                          std::chrono::system_clock::now(), std::chrono::milliseconds(40));
        // At the agent's pace the worker keeps up; here the loop waits for it.
        while (recorder->waiting() > ActivityRecorder::kMaxWaiting / 2) std::this_thread::yield();
      }
    }
    auto log = openActivityLog(database);
    state.counters["MiB_per_1000"] = double(log->bytesOnDisk()) / (1 << 20);
    state.counters["screenshot_KiB"] = double(image.size()) * 3 / 4 / 1024;
  }
}
void BM_RecordingHandOff(benchmark::State& state, const std::string& action, bool picture) {
  tolvin::testing::TempDir dir;
  Prefs prefs(dir.path() / "settings.json");
  const auto recorder = makeRecorder(prefs, dir.path() / "history.sqlite3");
  const std::string image = picture ? base64Encode(screenshotJpeg(1280, 800, 1)) : "";
  const Json args = {{"coordinate", {640, 360}}};
  for (auto _ : state) {
    state.PauseTiming();
    // At most a few waiting, as at the agent's pace: none is dropped.
    while (recorder->waiting() > 2) std::this_thread::yield();
    Json record = {{"id", "c1"}, {"ok", true}, {"result", {{"ok", true}, {"app", "Firefox"}}}};
    if (picture) record["result"]["image"] = image;
    state.ResumeTiming();
    recorder->command(action, args, std::move(record), {}, std::chrono::system_clock::now(),
                      std::chrono::milliseconds(3));
  }
}
BENCHMARK_CAPTURE(BM_RecordingHandOff, click, std::string("left_click"), false)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_RecordingHandOff, screenshot, std::string("screenshot"), true)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One entry written by the worker: the thumbnail of a 1280x800 screenshot, and the insert.
void BM_WriteEntry(benchmark::State& state) {
  const bool picture = state.range(0) != 0;
  tolvin::testing::TempDir dir;
  auto log = openActivityLog(dir.path() / "history.sqlite3");
  const std::string jpeg = screenshotJpeg(1280, 800, 2);
  ActivityEntry entry{.time = std::chrono::system_clock::now(),
                      .action = "screenshot",
                      .description = "Took a screenshot"};
  for (auto _ : state) {
    const std::string small = picture ? jpegThumbnail(jpeg, 320, 70) : "";
    log->append(entry, small);
  }
}
BENCHMARK(BM_WriteEntry)->ArgName("thumbnail")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_DatabaseSizePer1000Screenshots)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
