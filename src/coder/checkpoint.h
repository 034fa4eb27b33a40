#pragma once

#include <optional>
#include <string>

namespace tolvin {

// Records the folder's state (local changes included) under refs/tolvin/before-<first 8
// characters of the id> and returns the ref's name; none outside a git work tree.
std::optional<std::string> makeCheckpoint(const std::string& folder, const std::string& id);

}  // namespace tolvin
