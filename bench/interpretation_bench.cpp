// Interpretation of coding tools' JSON lines: throughput on one core, and memory while a job
// is fed a million lines.
#include <benchmark/benchmark.h>

#include "coder/coder_limits.h"
#include "coder/local_coder.h"
#include "core/prefs.h"
#include "fakes/fake_sleeper.h"
#include "resident_memory.h"
#include "support/temp_dir.h"

namespace {

using namespace tolvin;

// A realistic mix of Claude Code stream-json lines.
std::string sampleChunk(std::size_t lines) {
  const std::string folder = "/home/p/proj";
  const std::vector<std::string> kinds = {
      R"({"type":"assistant","message":{"id":"m1","content":[{"type":"text","text":"I'll look at the failing test first, then fix the parser so that it accepts trailing commas."}]}})",
      R"({"type":"assistant","message":{"id":"m2","content":[{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/home/p/proj/src/parser.c"}}]}})",
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"int parse(const char* s) { return 0; }"}]}})",
      R"({"type":"assistant","message":{"id":"m3","content":[{"type":"tool_use","id":"t2","name":"Bash","input":{"command":"cd /home/p/proj && make test 2>&1 | tail -20"}}]}})",
      R"({"type":"assistant","message":{"id":"m4","content":[{"type":"tool_use","id":"t3","name":"Edit","input":{"file_path":"/home/p/proj/src/parser.c","old_string":"a","new_string":"b"}}]}})",
  };
  std::string out;
  for (std::size_t i = 0; i < lines; ++i) out += kinds[i % kinds.size()] + "\n";
  return out;
}

struct Harness {
  tolvin::testing::TempDir dir;
  Prefs prefs{dir.path() / "settings.json"};
  tolvin::testing::FakeSleeper sleeper;
  std::shared_ptr<LocalCoder> coder =
      std::make_shared<LocalCoder>(CoderContext{prefs, sleeper, dir.path().string(), "/bin/true"});
};

void BM_ClaudeLinesPerSecond(benchmark::State& state) {
  Harness h;
  auto job = std::make_shared<Job>("bench", "/home/p/proj", "claude");
  const std::string chunk = sampleChunk(500);  // about 64 KiB, like one pipe read
  for (auto _ : state) h.coder->onOutput(job, chunk);
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_ClaudeLinesPerSecond);

// A million lines: the job keeps 2000 activity lines and memory stays flat.
void BM_MillionLinesMemory(benchmark::State& state) {
  for (auto _ : state) {
    Harness h;
    auto job = std::make_shared<Job>("bench", "/home/p/proj", "claude");
    const std::string chunk = sampleChunk(500);
    long afterFirstTenth = 0;
    for (int i = 0; i < 2000; ++i) {
      h.coder->onOutput(job, chunk);
      if (i == 199) afterFirstTenth = residentKiB();
    }
    state.counters["lines_kept"] = double(job->lines.size());
    state.counters["rss_growth_KiB_last_900k_lines"] = double(residentKiB() - afterFirstTenth);
  }
}
BENCHMARK(BM_MillionLinesMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
