#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "coder/coder_limits.h"

namespace tolvin {

// Cuts a stream of bytes, read in chunks of any size, into complete lines of UTF-8 text. A
// character cut by a read is completed by the next chunk; other invalid bytes become U+FFFD.
// A line longer than `maxLineBytes` is dropped whole, so that a tool printing without newlines
// cannot exhaust memory. Text after the last newline waits for more. The lines do not depend on
// where the reads cut the stream.
class OutputLines {
 public:
  explicit OutputLines(std::size_t maxLineBytes = coder_limits::kMaxPartialBytes)
      : maxLineBytes_(maxLineBytes) {}

  // The lines this chunk completes, in order, without their newlines (empty ones included).
  std::vector<std::string> feed(std::string_view chunk);

  // Bytes held back: the unfinished line and an unfinished character.
  std::size_t pendingBytes() const { return partial_.size() + carry_.size(); }

 private:
  std::size_t maxLineBytes_;
  std::string carry_;      // bytes of a character not complete yet
  std::string partial_;    // text after the last newline
  bool skipping_ = false;  // the current line outgrew the limit; drop it up to its newline
};

}  // namespace tolvin
