/*
 * Runs coding tools as child processes, follows their output and answers for them by job id. start
 * picks the folder and the tool, makes the checkpoint, launches the process and only then
 * registers the job. The process callbacks pass output through onOutput and event into the job,
 * from which status reads. lock_ guards the registry and the changing fields of the jobs; it is
 * not recursive, so it is released before slow work and before calls that take it themselves. When
 * a tool exits, the listener is told first and the job is marked done after that.
 */
#include "coder/local_coder.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "coder/checkpoint.h"
#include "coder/coder_limits.h"
#include "coder/folder_admission.h"
#include "coder/interpretation.h"
#include "coder/shell_runner.h"
#include "core/prefs.h"
#include "core/sleeper.h"
#include "core/text.h"
#include "core/xdg.h"

namespace tolvin {

using namespace std::chrono_literals;
namespace lim = coder_limits;

namespace {

// Only an absolute path from the user database is accepted. A missing entry or an empty shell
// field falls back to /bin/sh, so the caller always has a program to run.
std::string personLoginShell() {
  const passwd* pw = ::getpwuid(::getuid());
  if (pw != nullptr && pw->pw_shell != nullptr && pw->pw_shell[0] == '/') return pw->pw_shell;
  return "/bin/sh";
}

std::string displayName(const std::string& tool) {
  return tool == "codex" ? "Codex" : "Claude Code";
}

// The tool's arguments. The prompt comes last, after "--", so that a prompt beginning with
// "-" stays a prompt and can never turn into an option of the tool.
std::vector<std::string> commandLine(const std::string& tool, const std::string& prompt) {
  if (tool == "codex") return {"exec", "--json", "--sandbox", "workspace-write", "--", prompt};
  return {"-p",
          "--output-format",
          "stream-json",
          "--verbose",
          "--permission-mode",
          "acceptEdits",
          "--allowedTools",
          "Bash",
          "Read",
          "Edit",
          "MultiEdit",
          "Write",
          "Glob",
          "Grep",
          "WebFetch",
          "WebSearch",
          "TodoWrite",
          "--disallowedTools",
          "Bash(git push *)",
          "Bash(sudo *)",
          "Bash(rm -rf / *)",
          "Bash(rm -rf ~ *)",
          "--",
          prompt};
}

// Call with lock_ held, since reader threads append to the same deque. Past the limit the oldest
// lines are dropped.
void appendLines(Job& job, std::vector<std::string> lines) {
  for (auto& l : lines) job.lines.push_back(std::move(l));
  while (job.lines.size() > lim::kMaxLines) job.lines.pop_front();
}

}  // namespace

LocalCoder::LocalCoder(CoderContext context) : ctx_(std::move(context)) {}

LocalCoder& LocalCoder::shared() {
  // Has to be owned by a shared_ptr: launch takes weak_from_this, and without an owner that
  // pointer would be empty and the callbacks would discard all output and the exit.
  static const std::shared_ptr<LocalCoder> coder = std::make_shared<LocalCoder>(
      CoderContext{Prefs::shared(), RealSleeper::shared(), homeDirectory(), personLoginShell()});
  return *coder;
}

std::vector<std::string> LocalCoder::folders() const {
  return ctx_.prefs.stringArrayFor("codeFolders").value_or(std::vector<std::string>{});
}

void LocalCoder::setFolders(const std::vector<std::string>& value) {
  ctx_.prefs.setStringArray("codeFolders", value);
}

const std::string& LocalCoder::shellPath() {
  // Starting a login shell can take seconds, so the answer is kept. If the shell fails or times
  // out its output is empty, searchPathFrom still supplies the fixed folders, and that path is
  // kept just the same.
  if (!shellPath_) {
    shellPath_ = searchPathFrom(sh(ctx_.loginShell, {"-lic", kPathProbe}, 8s).out, ctx_.home);
  }
  return *shellPath_;
}

// Takes lock_ itself, so it must not be called with the lock held. The returned pointer keeps the
// job alive, but its changing fields still need the lock.
std::shared_ptr<Job> LocalCoder::find(const std::string& id) {
  std::lock_guard lock(lock_);
  const auto it = jobs_.find(id);
  return it == jobs_.end() ? nullptr : it->second;
}

ResultMap LocalCoder::summary(const Job& job) {
  return {{"started", true},
          {"folder", job.folder},
          {"tool", job.tool},
          {"checkpoint", job.checkpoint.value_or("")}};
}

ResultMap LocalCoder::check() {
  Json tools = Json::array();
  for (const auto& [tool, name] : {std::pair{"claude", "Claude Code"}, {"codex", "Codex"}}) {
    if (const auto path = which(tool, shellPath())) {
      // Each version query may take up to 15 s, so the tools are asked before lock_ is taken. A
      // tool that gives no answer is still listed, with an empty version.
      const std::string version(trimWhitespace(sh(*path, {"--version"}, 15s).out));
      tools.push_back({{"tool", tool}, {"name", name}, {"version", version}});
    }
  }
  Json running = Json::array();
  {
    std::lock_guard lock(lock_);
    for (const auto& [id, job] : jobs_) {
      if (!job->done) running.push_back(id);
    }
  }
  return {{"tools", tools}, {"folders", folders()}, {"running", running}};
}

ResultMap LocalCoder::start(const ArgMap& args) {
  const std::string jobId = argText(args, "jobId").value_or("");
  const std::string prompt = argText(args, "prompt").value_or("");
  if (jobId.empty() || prompt.empty()) throw err(20, "Missing the task.");
  // Makes a repeated start harmless: a known id returns the summary of the job it already has,
  // launches nothing and ignores the new prompt, folder and tool.
  if (const auto existing = find(jobId)) {
    std::lock_guard lock(lock_);
    return summary(*existing);
  }

  const std::vector<std::string> allowed = folders();
  if (allowed.empty()) {
    throw err(21,
              "No coding folders are allowed on this computer yet. In the Tolvin tray icon, "
              "choose Coding folders\u2026 and add the project folder.");
  }
  const auto folder = resolveFolder(argText(args, "folder").value_or(""), allowed, ctx_.home);
  if (!folder) {
    std::vector<std::string> shown;
    for (const auto& f : allowed) shown.push_back(abbreviateTilde(f, ctx_.home));
    throw err(22, "That folder isn't allowed on this computer. Allowed: " + join(shown, ", ") +
                      ". The person can add it in the Tolvin tray icon \u203A Coding "
                      "folders\u2026.");
  }

  const std::string wanted = toLower(argText(args, "tool").value_or(""));
  const auto claudePath = which("claude", shellPath());
  const auto codexPath = which("codex", shellPath());
  std::string tool;
  std::optional<std::string> executable;
  // Codex is used when asked for by name, in any letter case, or when Claude Code is not found. A
  // request for "claude" on a computer that has only Codex therefore runs Codex, and the "tool" in
  // the summary tells the caller which one it was.
  if (wanted == "codex") {
    tool = "codex";
    executable = codexPath;
  } else if (claudePath) {
    tool = "claude";
    executable = claudePath;
  } else {
    tool = "codex";
    executable = codexPath;
  }
  if (!executable) {
    throw err(23,
              "Neither Claude Code nor Codex is installed on this computer (or Tolvin can't find "
              "it).");
  }

  auto job = std::make_shared<Job>(jobId, *folder, tool);
  // Comes before the launch, so that the reference status later compares with dates from before
  // the tool's own edits.
  Checkpoint checkpoint = makeCheckpoint(*folder, jobId);
  job->checkpoint = std::move(checkpoint.ref);
  job->checkpointMissing = std::move(checkpoint.whyNone);
  {
    // The first line goes in before the tool can print anything, so that it is always line 0.
    // A failed launch drops the job, and this line with it.
    std::lock_guard lock(lock_);
    appendLines(*job,
                {"Started " + displayName(tool) + " in " + abbreviateTilde(*folder, ctx_.home)});
  }
  launch(job, *executable, prompt);  // throws the platform's error; nothing is registered

  std::lock_guard lock(lock_);
  // Registered only after launch has set job->process, which is why stop can use that pointer
  // without a null check. Output may arrive before this point; the callbacks hold the job itself
  // and do not look it up by id.
  jobs_[jobId] = job;
  return summary(*job);
}

void LocalCoder::launch(const std::shared_ptr<Job>& job, const std::string& executable,
                        const std::string& prompt) {
  // The callbacks hold weak pointers because the job owns the process: a strong pointer to the job
  // inside them could keep both alive for good. Each callback locks both pointers and does nothing
  // if either object is gone.
  const std::weak_ptr<LocalCoder> weakCoder = weak_from_this();
  const std::weak_ptr<Job> weakJob = job;
  const auto started = std::chrono::steady_clock::now();
  job->process = ctx_.spawn(
      {.executable = executable,
       .args = commandLine(job->tool, prompt),
       .environment = environmentWith({{"PATH", shellPath()}, {"CI", "1"}, {"TERM", "dumb"}},
                                      {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN",
                                       "CLAUDE_CODE_OAUTH_TOKEN", "CODEX_API_KEY"}),
       .workingDirectory = job->folder,
       .ownProcessGroup = true,
       .onOutput =
           [weakCoder, weakJob](std::string_view chunk) {
             const auto coder = weakCoder.lock();
             const auto j = weakJob.lock();
             if (coder && j) coder->onOutput(j, chunk);
           },
       .onErrorOutput =
           [weakCoder, weakJob](std::string_view chunk) {
             const auto coder = weakCoder.lock();
             const auto j = weakJob.lock();
             if (coder && j) coder->onErrorOutput(j, chunk);
           },
       .onExit =
           [weakCoder, weakJob, started](ExitStatus status) {
             const auto coder = weakCoder.lock();
             const auto j = weakJob.lock();
             if (!coder || !j) return;
             // Output still in flight gets a moment to arrive before the job counts as done.
             coder->ctx_.sleeper.sleep(300ms);
             // Told before the job counts as done, so that whoever sees it done has seen
             // its end told too. A stop that comes now finds a tool that ended by itself.
             TaskEnded ended;
             {
               std::lock_guard lock(coder->lock_);
               // Copied under the lock but called after its release. The callback can then call
               // back into this class, for example status, without deadlocking on lock_. After a
               // stop the copy stays empty and nobody is told.
               if (!j->stopped) ended = coder->onTaskEnded_;
             }
             if (ended) {
               ended(j->tool, j->folder, status.terminationStatus(),
                     std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started));
             }
             std::lock_guard lock(coder->lock_);
             // done and the exit code change under one lock, so status cannot see a finished job
             // with a stale code.
             j->done = true;
             j->exitCode = status.terminationStatus();
           }});
}

void LocalCoder::setOnTaskEnded(TaskEnded callback) {
  std::lock_guard lock(lock_);
  onTaskEnded_ = std::move(callback);
}

void LocalCoder::onOutput(const std::shared_ptr<Job>& job, std::string_view chunk) {
  std::vector<std::string> complete;
  {
    std::lock_guard lock(lock_);
    // Only the cutting into lines happens under this lock. It is released before the loop because
    // event takes it again for each line.
    complete = job->output.feed(chunk);
  }
  for (const auto& line : complete) {
    if (!line.empty()) event(job, line);
  }
}

void LocalCoder::onErrorOutput(const std::shared_ptr<Job>& job, std::string_view chunk) {
  std::lock_guard lock(lock_);
  // errorCarry holds the bytes of a character split between two reads, so the chunks of one job
  // have to come in order.
  const std::string text = decodeUtf8Chunk(job->errorCarry, chunk);
  // Only the tail can survive: look at no more of the chunk than could.
  const std::size_t keep = std::min(text.size(), lim::kErrTail * 64);
  job->errTail = lastChars(job->errTail + text.substr(text.size() - keep), lim::kErrTail);
}

void LocalCoder::event(const std::shared_ptr<Job>& job, std::string_view line) {
  // Parsed without the lock, which is possible because the job's tool and folder are const. Only
  // storing the outcome needs it.
  Interpreted got = interpretLine(job->tool, job->folder, line);
  if (!got.setsResult && !got.setsCost && got.lines.empty()) return;
  std::lock_guard lock(lock_);
  if (got.setsResult) job->result = std::move(got.result);
  if (got.setsCost) job->cost = got.cost;
  appendLines(*job, std::move(got.lines));
}

ResultMap LocalCoder::status(const ArgMap& args) {
  const auto job = find(argText(args, "jobId").value_or(""));
  if (!job) {
    throw err(24, "This computer has no coding task with that id (the app may have restarted).");
  }
  const std::int64_t since = argInt(args, "since").value_or(0);
  ResultMap out;
  {
    std::lock_guard lock(lock_);
    // Clamped before the conversion, since -1 as an unsigned number would be huge and skip every
    // line. A value past the end gives an empty list.
    const std::size_t from = std::size_t(std::max<std::int64_t>(since, 0));
    Json lines = Json::array();
    for (std::size_t i = from; i < job->lines.size(); ++i) lines.push_back(job->lines[i]);
    out = {{"lines", std::move(lines)},
           {"next", job->lines.size()},
           {"done", job->done},
           {"tool", job->tool},
           {"folder", job->folder}};
    // A running job is answered here, so frequent polling does not start git each time.
    if (!job->done) return out;
    out["exitCode"] = job->exitCode;
    out["result"] = firstChars(job->result, lim::kStatusResult);
    out["stopped"] = job->stopped;
    if (job->cost) out["costUsd"] = *job->cost;
    // The tail of standard error is reported only when the tool failed and left no result that
    // could explain it.
    if (job->exitCode != 0 && job->result.empty()) {
      out["error"] = lastChars(job->errTail, lim::kStatusError);
    }
  }
  std::error_code ec;
  // The lock is released by now, as the git calls below may take up to 20 s each. The checkpoint
  // fields can still be read because they do not change after registration. The cheap look for
  // .git comes first; isGitWorkTree is asked only when there is none.
  if (!std::filesystem::exists(job->folder + "/.git", ec) && !isGitWorkTree(job->folder)) {
    return out;
  }
  if (!job->checkpoint && !job->checkpointMissing.empty()) {
    out["diffStat"] = job->checkpointMissing;  // an empty summary would read as "no changes"
  } else {
    const std::string ref = job->checkpoint.value_or("HEAD");
    // The closing "--" makes git read `ref` as a revision and not as a path of the same name.
    const RunResult diff = git(job->folder, {"diff", "--stat", ref, "--"}, 20s);
    // A failure that printed nothing would read as "no changes".
    out["diffStat"] = diff.code != 0 && trimWhitespace(diff.out).empty()
                          ? "git could not compare the folder with " + ref + "."
                          : lastChars(diff.out, lim::kDiffStat);
  }
  Json untracked = Json::array();
  for (const auto& path : split(
           git(job->folder, {"ls-files", "--others", "--exclude-standard"}, 20s).out, "\n", true)) {
    if (untracked.size() == lim::kUntracked) break;
    untracked.push_back(path);
  }
  out["untracked"] = std::move(untracked);
  out["checkpoint"] = job->checkpoint.value_or("");
  return out;
}

ResultMap LocalCoder::stop(const ArgMap& args) {
  const auto job = find(argText(args, "jobId").value_or(""));
  // Unlike status, an unknown id is no error here: there is simply nothing to stop.
  if (!job) return {{"stopped", false}};
  {
    std::lock_guard lock(lock_);
    // Set before the signal is sent, so that the exit callback, which reads it under the same
    // lock, does not report the stopped task as one that ended by itself.
    job->stopped = true;
  }
  if (job->process->running()) {
    job->process->signal(SIGINT);
    // Terminate 3 s later if the interrupt was not enough; the check holds the job.
    std::thread([job, &sleeper = ctx_.sleeper] {
      // Waits on a detached thread so that stop can answer at once. The sleeper is captured by
      // reference and has to outlive this wait.
      sleeper.sleep(3s);
      if (job->process->running()) job->process->signal(SIGTERM);
    }).detach();
  }
  return {{"stopped", true}};
}

}  // namespace tolvin
