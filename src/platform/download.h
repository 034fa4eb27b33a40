#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tolvin {

// What a download to a file left.
struct DownloadResult {
  long status = 0;     // of the final answer after redirects; 0 when none came
  std::string sha256;  // of the bytes written, lower-case hexadecimal; empty unless status is 200
  std::uint64_t size = 0;
  std::string failure;  // why it failed, in one line; empty otherwise
  int writeError = 0;   // errno of a write to the file that failed (ENOSPC, EFBIG...); else 0
  bool ok() const { return status == 200 && failure.empty(); }
};

// GETs `url` straight into `file` (made with mode 600, replacing what was there), digesting
// the bytes as they arrive, so memory stays the same whatever the size. Redirects are followed
// (at most 5, http and https only, never from https back to http). Only the body of a final
// 200 answer is written: any other status ends the transfer at its head. Fails when no byte
// moves for 60 s or the file would pass kMaxDownload.
DownloadResult downloadToFile(const std::string& url, const std::filesystem::path& file);

inline constexpr std::uint64_t kMaxDownload = std::uint64_t(2) << 30;

}  // namespace tolvin
