#include "coder/checkpoint.h"

#include "coder/coder_limits.h"
#include "coder/shell_runner.h"
#include "core/text.h"

namespace tolvin {

using namespace std::chrono_literals;

std::optional<std::string> makeCheckpoint(const std::string& folder, const std::string& id) {
  if (git(folder, {"rev-parse", "--is-inside-work-tree"}, 10s).code != 0) return std::nullopt;
  const std::string stash(
      trimWhitespace(git(folder, {"stash", "create", "Tolvin checkpoint"}, 30s).out));
  const std::string head(trimWhitespace(git(folder, {"rev-parse", "HEAD"}, 10s).out));
  const std::string commit = !stash.empty() ? stash : head;
  if (commit.empty()) return std::nullopt;
  const std::string ref = "refs/tolvin/before-" + firstChars(id, coder_limits::kCheckpointIdChars);
  git(folder, {"update-ref", ref, commit}, 10s);
  return ref;
}

}  // namespace tolvin
