#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

inline constexpr const char* kHistoryUsage =
    "usage: tolvin history [--since DURATION] [--json]   (DURATION like 30m, 2h or 7d)\n";

// "90s", "30m", "2h", "7d", "1w" as a length of time; none for anything else.
std::optional<std::chrono::seconds> parseHistoryDuration(std::string_view text);

// `tolvin history [--since DURATION] [--json]`: the activity history in `database`, newest
// first, one line per entry or a JSON array. Returns the exit status (2 for bad arguments).
int historyCommand(const std::vector<std::string>& args, const std::filesystem::path& database,
                   std::chrono::system_clock::time_point now, std::string& out, std::string& err);

}  // namespace tolvin
