#pragma once

#include <cstddef>

namespace tolvin::coder_limits {

inline constexpr std::size_t kMaxLines = 2000;
inline constexpr std::size_t kErrTail = 2000;
inline constexpr std::size_t kLineText = 140;
inline constexpr std::size_t kChangedPaths = 4;
inline constexpr std::size_t kStatusResult = 8000;
inline constexpr std::size_t kStatusError = 800;
inline constexpr std::size_t kDiffStat = 3000;
inline constexpr std::size_t kUntracked = 40;
inline constexpr std::size_t kCheckpointIdChars = 8;
// Numbered checkpoint names tried for one id (a job id can come again after a restart).
inline constexpr int kCheckpointNumbered = 9;
// An output line longer than this cannot be an event worth reading; it is skipped up to its
// newline so that a tool printing without newlines cannot exhaust memory.
inline constexpr std::size_t kMaxPartialBytes = 16u << 20;

}  // namespace tolvin::coder_limits
