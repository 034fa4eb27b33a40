#include "coder/checkpoint.h"

#include <vector>

#include "coder/coder_limits.h"
#include "coder/shell_runner.h"
#include "core/text.h"

namespace tolvin {

using namespace std::chrono_literals;

namespace {

// Names to try, in order: the short name while it is free, then longer ones.
std::vector<std::string> refNames(const std::string& id) {
  const std::string prefix = "refs/tolvin/before-";
  std::vector<std::string> names = {prefix + firstChars(id, coder_limits::kCheckpointIdChars)};
  if (names.front() != prefix + id) names.push_back(prefix + id);
  for (int n = 2; n <= coder_limits::kCheckpointNumbered; ++n) {
    names.push_back(prefix + id + "-" + std::to_string(n));
  }
  return names;
}

}  // namespace

bool isGitWorkTree(const std::string& folder) {
  return git(folder, {"rev-parse", "--is-inside-work-tree"}, 10s).code == 0;
}

Checkpoint makeCheckpoint(const std::string& folder, const std::string& id) {
  if (!isGitWorkTree(folder)) return {};
  const RunResult stash = git(folder, {"stash", "create", "Tolvin checkpoint"}, 30s);
  const RunResult head = git(folder, {"rev-parse", "HEAD"}, 10s);
  const std::string headId(trimWhitespace(head.out));
  if (head.code != 0) {
    // An unborn branch: rev-parse echoes the name it could not resolve.
    if (headId == "HEAD") {
      return {std::nullopt,
              "No checkpoint: the repository had no commits when the task started, so there is "
              "nothing to compare with."};
    }
    return {std::nullopt, "No checkpoint: git could not read the current commit."};
  }
  const std::string stashId(trimWhitespace(stash.out));
  const std::string commit = !stashId.empty() ? stashId : headId;
  for (const std::string& ref : refNames(id)) {
    // The empty old value makes git refuse to move a ref that exists already.
    if (git(folder, {"update-ref", ref, commit, ""}, 10s).code == 0) return {ref, ""};
    // Taken (try the next name), or a name git will not take.
    if (git(folder, {"show-ref", "--verify", "--quiet", ref}, 10s).code != 0) {
      return {std::nullopt, "No checkpoint: git refused the ref name " + ref + "."};
    }
  }
  return {std::nullopt, "No checkpoint: every ref name for this task's id is taken."};
}

}  // namespace tolvin
