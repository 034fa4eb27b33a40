#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "core/fd.h"
#include "platform/subprocess.h"

extern char** environ;

namespace tolvin {
namespace {

struct Pipe {
  Fd read, write;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw posixError(errno, "pipe");
  return {Fd(fds[0]), Fd(fds[1])};
}

std::vector<char*> cStrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

class PosixSubprocess final : public Subprocess {
 public:
  // Shared with the background threads, which outlive the handle when it is dropped.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t pid = -1;
    bool ownGroup = false;
    bool exited = false;
    bool outputDone = false;
    ExitStatus status;
  };

  explicit PosixSubprocess(std::shared_ptr<State> state) : state_(std::move(state)) {}

  int pid() const override { return state_->pid; }

  bool running() const override {
    std::lock_guard lock(state_->mutex);
    return !state_->exited;
  }

  void signal(int number) override {
    // Under the lock, and only before the reap, so a recycled pid is never hit.
    std::lock_guard lock(state_->mutex);
    if (state_->exited) return;
    if (state_->ownGroup) {
      ::kill(-state_->pid, number);
    } else {
      ::kill(state_->pid, number);
    }
  }

  ExitStatus wait() override {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->exited; });
    return state_->status;
  }

  std::optional<ExitStatus> waitFor(std::chrono::milliseconds limit) override {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, limit, [&] { return state_->exited; })) {
      return std::nullopt;
    }
    return state_->status;
  }

  bool waitForOutput(std::chrono::milliseconds limit) override {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->outputDone; });
  }

 private:
  std::shared_ptr<State> state_;
};

// Reads the captured streams until end of file, handing each chunk to its callback. An empty
// Fd stands for a stream that is not captured.
void readStreams(Fd out, Fd err, std::function<void(std::string_view)> onOut,
                 std::function<void(std::string_view)> onErr) {
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  const std::function<void(std::string_view)>* callbacks[2] = {&onOut, &onErr};
  std::vector<char> buffer(64 * 1024);
  int open = int(bool(out)) + int(bool(err));
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      if (*callbacks[i]) (*callbacks[i])(std::string_view(buffer.data(), std::size_t(n)));
    }
  }
}

}  // namespace

std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& remove) {
  std::vector<std::string> out;
  const auto named = [](const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    bool drop = false;
    for (const auto& name : remove) drop = drop || named(entry, name);
    for (const auto& [name, value] : set) drop = drop || named(entry, name);
    if (!drop) out.push_back(entry);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

std::shared_ptr<Subprocess> Subprocess::spawn(SpawnOptions options) {
  // A stream nobody reads goes to /dev/null rather than to a pipe: a grandchild that keeps it
  // open (a daemon started by a shell profile) then cannot hold back the end of the output.
  std::optional<Pipe> out, err;
  if (options.onOutput) out = makePipe();
  if (options.onErrorOutput) err = makePipe();
  std::optional<Pipe> in;
  if (options.input) in = makePipe();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in) {
    posix_spawn_file_actions_adddup2(&actions, in->read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  for (const auto& [pipe, fd] : {std::pair{&out, 1}, std::pair{&err, 2}}) {
    if (*pipe) {
      posix_spawn_file_actions_adddup2(&actions, (*pipe)->write.get(), fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }
  }
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<std::string> argv;
  argv.push_back(options.executable);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env;
  if (options.environment) {
    env = *options.environment;
  } else {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  }
  auto cArgv = cStrings(argv);
  auto cEnv = cStrings(env);

  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, options.executable.c_str(), &actions, &attr, cArgv.data(), cEnv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw posixError(rc, "Could not launch " + options.executable);

  if (out) out->write.reset();
  if (err) err->write.reset();
  auto state = std::make_shared<PosixSubprocess::State>();
  state->pid = pid;
  state->ownGroup = options.ownProcessGroup || options.newSession;

  if (in) {
    in->read.reset();
    // Written on its own thread so a child that does not read cannot block the caller.
    std::thread([fd = std::move(in->write), data = std::move(*options.input)]() mutable {
      // A child that exits unread gives EPIPE here instead of a process-wide SIGPIPE.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      writeAll(fd.get(), data);
    }).detach();
  }
  std::thread([state, outFd = out ? std::move(out->read) : Fd(),
               errFd = err ? std::move(err->read) : Fd(), onOut = std::move(options.onOutput),
               onErr = std::move(options.onErrorOutput)]() mutable {
    readStreams(std::move(outFd), std::move(errFd), std::move(onOut), std::move(onErr));
    std::lock_guard lock(state->mutex);
    state->outputDone = true;
    state->changed.notify_all();
  }).detach();
  std::thread([state, onExit = std::move(options.onExit)] {
    // Wait without reaping, mark as ended under the lock, then reap: signal() never reaches
    // a recycled pid.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(state->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int raw = 0;
    {
      std::lock_guard lock(state->mutex);
      while (::waitpid(state->pid, &raw, 0) < 0 && errno == EINTR) {
      }
      state->status =
          WIFSIGNALED(raw) ? ExitStatus{WTERMSIG(raw), true} : ExitStatus{WEXITSTATUS(raw), false};
      state->exited = true;
      state->changed.notify_all();
    }
    if (!onExit) return;
    {
      // Output written before the exit is delivered before the exit is reported. A
      // grandchild still holding the pipes open delays the report by at most 2 s.
      std::unique_lock lock(state->mutex);
      state->changed.wait_for(lock, std::chrono::seconds(2), [&] { return state->outputDone; });
    }
    onExit(state->status);
  }).detach();
  return std::make_shared<PosixSubprocess>(state);
}

}  // namespace tolvin
