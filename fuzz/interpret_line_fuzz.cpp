// Fuzz target: a coding tool's standard output and standard error, fed in chunks of varying
// size through the handlers that read a running tool's output (LocalCoder::onOutput and
// onErrorOutput), so that characters are cut between reads and lines outgrow the line limit.
// Must never crash, hang or let memory run away, and what a job shows must not depend on where
// the reads cut the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "coder/local_coder.h"
#include "core/prefs.h"
#include "core/sleeper.h"
#include "core/text.h"

namespace {

// Chunk sizes from a small generator seeded by the input: from 1 byte to 4 KiB.
class ChunkSizes {
 public:
  explicit ChunkSizes(std::string_view bytes) : state_(0x9E3779B9u ^ std::uint32_t(bytes.size())) {
    for (const char c : bytes.substr(0, 16)) state_ = state_ * 31 + std::uint8_t(c);
    if (state_ == 0) state_ = 1;
  }
  std::size_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return 1 + state_ % (std::uint32_t(1) << (state_ >> 28) % 13);
  }

 private:
  std::uint32_t state_;
};

std::shared_ptr<tolvin::Job> newJob(const char* tool) {
  auto job = std::make_shared<tolvin::Job>("fuzz", "/home/p/proj", tool);
  // A short line limit, so that inputs of fuzzing size reach the overlong-line path.
  job->output = tolvin::OutputLines(256);
  return job;
}

// In chunks of the generator's sizes, or one byte at a time.
void feedInChunks(tolvin::LocalCoder& coder, const std::shared_ptr<tolvin::Job>& job,
                  std::string_view bytes, bool byteByByte) {
  ChunkSizes sizes(bytes);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::string_view chunk = bytes.substr(at, byteByByte ? 1 : sizes.next());
    coder.onOutput(job, chunk);
    coder.onErrorOutput(job, chunk);
    at += chunk.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tolvin::Prefs prefs("/nonexistent/tolvin-fuzz/settings.json");
  static const auto coder = std::make_shared<tolvin::LocalCoder>(
      tolvin::CoderContext{prefs, tolvin::RealSleeper::shared(), "/home/p", "/bin/sh"});
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  for (const char* tool : {"claude", "codex"}) {
    const auto whole = newJob(tool);
    if (!bytes.empty()) coder->onOutput(whole, bytes);
    for (const bool byteByByte : {false, true}) {
      const auto pieces = newJob(tool);
      feedInChunks(*coder, pieces, bytes, byteByByte);
      if (whole->lines != pieces->lines || whole->result != pieces->result ||
          whole->cost != pieces->cost) {
        std::abort();
      }
    }
  }
  const std::string text = tolvin::decodeUtf8Lossy(bytes);
  (void)tolvin::oneLine(text);
  (void)tolvin::chunked(text, 20);
  (void)tolvin::lastChars(text, 2000);
  return 0;
}
