#include "coder/output_lines.h"

#include "core/text.h"

namespace tolvin {

std::vector<std::string> OutputLines::feed(std::string_view chunk) {
  const std::string text = decodeUtf8Chunk(carry_, chunk);
  std::vector<std::string> complete;
  for (std::size_t from = 0;;) {
    const std::size_t newline = text.find('\n', from);
    const std::size_t end = newline == std::string::npos ? text.size() : newline;
    // Judged on the line's whole length, so that where the reads cut it makes no difference.
    if (!skipping_ && partial_.size() + (end - from) > maxLineBytes_) {
      partial_.clear();
      partial_.shrink_to_fit();
      skipping_ = true;
    }
    if (!skipping_) partial_.append(text, from, end - from);
    if (newline == std::string::npos) break;
    if (!skipping_) complete.push_back(std::move(partial_));
    partial_.clear();
    skipping_ = false;
    from = newline + 1;
  }
  return complete;
}

}  // namespace tolvin
