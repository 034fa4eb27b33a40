#pragma once

#include <optional>
#include <string>

namespace tolvin {

// The git ref that records a folder's state before a task, or why there is none.
struct Checkpoint {
  std::optional<std::string> ref;  // full name of a ref that exists
  // For a git work tree without a ref: one sentence saying why. Empty outside git.
  std::string whyNone;
};

// Records the folder's state (local changes included) under refs/tolvin/before- followed by
// the first 8 characters of the id; when that ref already exists (another id with the same
// start), under the whole id, then the whole id with "-2", "-3"… A ref is reported only once
// git has created it.
Checkpoint makeCheckpoint(const std::string& folder, const std::string& id);

// Whether "git rev-parse --is-inside-work-tree" succeeds in the folder.
bool isGitWorkTree(const std::string& folder);

}  // namespace tolvin
