#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "coder/output_lines.h"
#include "platform/subprocess.h"

namespace tolvin {

// One coding task. Every mutable field is guarded by the LocalCoder's lock.
struct Job {
  Job(std::string id, std::string folder, std::string tool)
      : id(std::move(id)), folder(std::move(folder)), tool(std::move(tool)) {}

  const std::string id;
  const std::string folder;               // canonical absolute path the tool runs in
  const std::string tool;                 // "claude" or "codex"
  std::optional<std::string> checkpoint;  // fixed before the job is registered
  std::string checkpointMissing;          // why a git folder has none; fixed likewise
  std::shared_ptr<Subprocess> process;    // fixed before the job is registered

  std::deque<std::string> lines;  // activity, oldest first, at most kMaxLines
  std::string result;
  bool done = false;
  int exitCode = 0;
  bool stopped = false;
  std::optional<double> cost;
  std::string errTail;
  OutputLines output;      // standard output not yet cut into complete lines
  std::string errorCarry;  // bytes of a UTF-8 character of standard error cut by a read
};

}  // namespace tolvin
