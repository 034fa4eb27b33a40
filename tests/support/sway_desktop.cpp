/*
 * Runs a headless compositor in a temporary folder and lets tests send it commands and open
 * windows on it. The constructor writes the configuration, spawns the process and returns only
 * once the Wayland and IPC sockets exist and, if outputs were asked for, one reports its mode.
 * Later queries and changes go through swaymsg(), which starts one helper process per call over
 * the IPC socket. The compositor's printed text is shared with its output callbacks under a mutex.
 * Destruction stops the process before deleting its folder.
 */
#include "support/sway_desktop.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>

namespace tolvin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartLimit = 20s;
constexpr std::size_t kLogTail = 8192;
const std::string kTests = TOLVIN_TESTS_DIR;

// The compositor's account under root: made once for the machine, as a package's system user.
passwd accountForSway() {
  // Copied because getpwnam reuses its static storage. The strings inside the copy still point
  // there, so only the numeric ids are good to keep.
  if (const passwd* found = ::getpwnam(SwayDesktop::kUser)) return *found;
  auto add =
      Subprocess::spawn({.executable = "/usr/sbin/useradd",
                         .args = {"--system", "--no-create-home", "--home-dir", "/nonexistent",
                                  "--shell", "/usr/sbin/nologin", SwayDesktop::kUser}});
  add->waitFor(30s);  // another test making it at the same time is as good
  if (const passwd* found = ::getpwnam(SwayDesktop::kUser)) return *found;
  throw std::runtime_error(std::string("the sway test desktop: no user ") + SwayDesktop::kUser +
                           " and useradd could not make it");
}

// The first entry of `folder` whose name starts with `prefix` and is a socket.
fs::path socketIn(const fs::path& folder, const std::string& prefix) {
  // With an error code, a folder that cannot be opened makes the loop empty, and the empty path
  // tells a polling caller that the socket is not there yet.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && entry.is_socket(ec)) return entry.path();
  }
  return {};
}

}  // namespace

SwayDesktop::SwayDesktop(Options options) {
  // Both the start limit and startTime_ count from here, so the time spent making the account is
  // included.
  const auto began = std::chrono::steady_clock::now();
  const bool root = ::geteuid() == 0;
  // Under /tmp, whatever TMPDIR says: the compositor's user must be able to reach it.
  std::string made = "/tmp/tolvin-sway.XXXXXX";
  // mkdtemp replaces the X's in place, so `made` holds the real folder name afterwards.
  if (::mkdtemp(made.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  runtime_ = made;
  std::vector<std::string> command = {"/usr/bin/sway", "-c", (runtime_ / "config").string()};
  if (root) {
    const passwd account = accountForSway();
    if (::chown(runtime_.c_str(), account.pw_uid, account.pw_gid) != 0) {
      throw std::runtime_error("the sway test desktop: cannot hand its runtime folder over");
    }
    // setpriv replaces itself with sway after switching ids, so the spawned process is still the
    // one that stop() signals.
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=" + std::to_string(account.pw_uid),
                    "--regid=" + std::to_string(account.pw_gid), "--clear-groups", "--"});
  }
  fs::permissions(runtime_, fs::perms::owner_all);
  // No borders, so the witness's points are the output's; no XWayland: native clients only.
  std::ofstream(runtime_ / "config") << "output HEADLESS-1 mode " << kWidth << "x" << kHeight
                                     << " position 0 0 scale 1\n"
                                        "default_border none\n"
                                        "default_floating_border none\n"
                                        "xwayland disable\n";
  if (!options.keyboardLayout.empty()) {
    // The stream above was a temporary, closed at the end of its statement, so this appended line
    // lands after the text already written.
    std::ofstream(runtime_ / "config", std::ios::app)
        << "input * xkb_layout " << options.keyboardLayout << "\n";
  }
  // Under root this file still belongs to root, as only the folder was handed over; the read bit
  // for others lets the compositor's account load it.
  fs::permissions(runtime_ / "config", fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read | fs::perms::others_read);
  fs::permissions(clientRuntime_.path(), fs::perms::owner_all);

  // The callbacks hold their own copy of the log pointer and do not touch `this`.
  const auto log = log_;
  const auto keep = [log](std::string_view chunk) {
    std::lock_guard lock(log->first);
    log->second += chunk;
    // Drops the oldest text: 8192 bytes held plus a chunk of 100 makes 8292, so the first 100 go.
    if (log->second.size() > kLogTail) log->second.erase(0, log->second.size() - kLogTail);
  };
  const auto printed = [log] {
    std::lock_guard lock(log->first);
    return log->second;
  };
  sway_ = Subprocess::spawn(
      {.executable = command.front(),
       .args = std::vector<std::string>(command.begin() + 1, command.end()),
       .environment =
           std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + runtime_.string(),
                                    "XDG_RUNTIME_DIR=" + runtime_.string(), "WLR_BACKENDS=headless",
                                    "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
                                    "WLR_HEADLESS_OUTPUTS=" + std::to_string(options.outputs)},
       .ownProcessGroup = true,
       .onOutput = keep,
       .onErrorOutput = keep});
  // One deadline covers both waits below, for the sockets and for the output's mode.
  const auto deadline = began + kStartLimit;
  // A constructor that throws never gets its destructor run, so the process is stopped and the
  // folder removed here. The printed text is copied before stop(), and so shows what was said up
  // to the failure.
  const auto fail = [&](const std::string& why) {
    sway_->waitForOutput(1s);
    const std::string said = printed();
    stop();
    fs::remove_all(runtime_);
    throw std::runtime_error("the sway test desktop " + why + "; it printed:\n" + said);
  };
  while (socket_.empty() || ipc_.empty()) {
    if (!sway_->running()) fail("ended at its start");
    if (std::chrono::steady_clock::now() > deadline) fail("did not start in time");
    std::this_thread::sleep_for(20ms);  // another program's start, not a timed behaviour
    if (socket_.empty()) {
      const fs::path found = socketIn(runtime_, "wayland-");
      if (!found.empty() && found.extension() != ".lock") socket_ = found;
    }
    if (ipc_.empty()) ipc_ = socketIn(runtime_, "sway-ipc.");
  }
  // The output has its mode once the IPC tells it.
  while (options.outputs > 0) {
    // Stays empty when swaymsg() throws, so the search below finds nothing and the loop tries
    // again until the deadline.
    std::string outputs;
    try {
      outputs = swaymsg({"-t", "get_outputs", "-r"});
    } catch (const std::exception&) {
    }
    if (outputs.find("\"width\": " + std::to_string(kWidth)) != std::string::npos) break;
    if (!sway_->running()) fail("ended at its start");
    if (std::chrono::steady_clock::now() > deadline) fail("did not give its output a mode");
    std::this_thread::sleep_for(20ms);
  }
  startTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
}

SwayDesktop::~SwayDesktop() {
  stop();
  std::error_code ec;
  fs::remove_all(runtime_, ec);
}

void SwayDesktop::stop() {
  // Returns at once for a process that was never spawned or has already ended, so a test may call
  // this before the destructor does.
  if (!sway_ || !sway_->running()) return;
  sway_->signal(SIGTERM);
  // SIGTERM gets five seconds to work before SIGKILL ends the process by force.
  if (!sway_->waitFor(5s)) {
    sway_->signal(SIGKILL);
    sway_->waitFor(5s);
  }
}

std::string SwayDesktop::printed() const {
  std::lock_guard lock(log_->first);
  return log_->second;
}

std::vector<std::string> SwayDesktop::environment() const {
  // The socket is given as an absolute path, which Wayland clients take as it is. That lets their
  // runtime folder differ from the compositor's, which is closed to other users.
  return environmentWith({{"WAYLAND_DISPLAY", socket_.string()},
                          {"XDG_RUNTIME_DIR", clientRuntime_.path().string()},
                          {"XDG_SESSION_TYPE", "wayland"},
                          {"XDG_CURRENT_DESKTOP", "sway"},
                          {"GSETTINGS_BACKEND", "memory"},
                          {"NO_AT_BRIDGE", "1"}},
                         {"DISPLAY", "WAYLAND_SOCKET", "GDK_BACKEND", "SWAYSOCK"});
}

std::unique_ptr<TestWindow> SwayDesktop::witness(const std::string& output,
                                                 const std::string& mark) const {
  std::vector<std::string> args = {kTests + "/support/wayland_witness.py"};
  if (!output.empty()) {
    // Mapped on the focused output's workspace, and made to cover that output.
    swaymsg({"focus", "output", output});
    // The position is looked up because the script is told where the output lies, not its name: an
    // output at x -1920, y 0 gives "--output-at -1920,0".
    for (const Output& o : outputs()) {
      if (o.name == output) {
        args.insert(args.end(), {"--output-at", std::to_string(o.x) + "," + std::to_string(o.y)});
      }
    }
  }
  auto env = environment();
  env.push_back("GDK_BACKEND=wayland");
  if (!mark.empty()) args.insert(args.end(), {"--mark", mark});
  return TestWindow::running(SpawnOptions{
      .executable = "/usr/bin/python3", .args = std::move(args), .environment = std::move(env)});
}

std::vector<SwayDesktop::Output> SwayDesktop::outputs() const {
  std::vector<Output> found;
  // With exceptions turned off, text that is not JSON gives a discarded value, which is no array,
  // so the result is an empty list. A failed swaymsg() call still throws.
  const auto all = nlohmann::json::parse(swaymsg({"-t", "get_outputs", "-r"}), nullptr, false);
  if (!all.is_array()) return found;
  for (const auto& o : all) {
    // Inactive outputs are left out, so createOutput() sees a new one only once it is active.
    if (!o.value("active", false)) continue;
    const auto& rect = o["rect"];
    found.push_back({o.value("name", ""), rect.value("x", 0), rect.value("y", 0),
                     rect.value("width", 0), rect.value("height", 0),
                     o.value("transform", "normal"), o.value("scale", 1.0)});
  }
  return found;
}

std::string SwayDesktop::createOutput() const {
  // The names must be taken before the command, since the new output is recognised only by being
  // absent from them: with HEADLESS-1 known, HEADLESS-2 is returned.
  std::set<std::string> before;
  for (const Output& o : outputs()) before.insert(o.name);
  swaymsg({"create_output"});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const Output& o : outputs()) {
      // A width of zero means the output has no size yet, so the wait goes on.
      if (!before.count(o.name) && o.width > 0) return o.name;
    }
    std::this_thread::sleep_for(20ms);  // the compositor's doing
  }
  throw std::runtime_error("the sway test desktop made no new output");
}

std::string SwayDesktop::swaymsg(const std::vector<std::string>& args) const {
  // The call {"create_output"} becomes -s, the socket, --, create_output; one that begins with
  // "-t" gets no separator.
  std::vector<std::string> all = {"-s", ipc_.string()};
  // A command ends the options: "position -1920 0" is the command's, not swaymsg's.
  if (!args.empty() && args.front().rfind('-', 0) != 0) all.push_back("--");
  all.insert(all.end(), args.begin(), args.end());
  // Shared with both callbacks, so the buffer lives as long as either of them may still append to
  // it.
  const auto out = std::make_shared<std::pair<std::mutex, std::string>>();
  auto process = Subprocess::spawn({.executable = "/usr/bin/swaymsg",
                                    .args = all,
                                    .environment = environment(),
                                    .onOutput =
                                        [out](std::string_view s) {
                                          std::lock_guard lock(out->first);
                                          out->second += s;
                                        },
                                    .onErrorOutput =
                                        [out](std::string_view s) {
                                          std::lock_guard lock(out->first);
                                          out->second += s;
                                        }});
  const auto status = process->waitFor(10s);
  // A process can end before its last output has been read from the pipe, so the text gets a wait
  // of its own.
  process->waitForOutput(2s);
  std::lock_guard lock(out->first);
  // No status means the ten seconds ran out; that counts as a failure just like a nonzero exit
  // code. The message carries standard output and error text together.
  if (!status || status->code != 0) {
    throw std::runtime_error("swaymsg " + (args.empty() ? "" : args.front()) +
                             " failed: " + out->second);
  }
  return out->second;
}

}  // namespace tolvin::testing
