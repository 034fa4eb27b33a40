// The agent's container image, as a person builds and runs it: scripts/image from a fresh clone
// of the repository (with this build's binaries in its package), then three containers with
// three device tokens of the local service on the host's network. Each answers a screenshot of
// its own display and a click that a witness on that display sees; one killed and started
// again keeps its pairing; the health check passes. Then the fleet's Kubernetes manifests,
// played with `podman kube play`: three pods answer the same way. podman runs them with a
// configuration of the test's own (runc, cgroupfs, no default ulimits) and an image store of its
// own, removed at the end. Skipped, with the reason, where podman cannot run containers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/args.h"
#include "core/fd.h"
#include "platform/subprocess.h"
#include "support/devservice_process.h"
#include "support/e2e_agent.h"
#include "support/process_tree.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kSource = fs::path(TOLVIN_TESTS_DIR).parent_path();

struct Ran {
  int code = -1;
  std::string out, err;
};

Ran run(const std::string& executable, const std::vector<std::string>& args,
        const std::vector<std::string>& env, std::chrono::seconds limit = 120s,
        std::optional<std::string> input = std::nullopt) {
  Ran result;
  auto process = Subprocess::spawn({.executable = executable,
                                    .args = args,
                                    .environment = env,
                                    .input = std::move(input),
                                    .onOutput = [&](std::string_view s) { result.out += s; },
                                    .onErrorOutput = [&](std::string_view s) { result.err += s; }});
  const auto status = process->waitFor(limit);
  if (!status) {
    process->signal(SIGKILL);
    process->wait();
  }
  process->waitForOutput(5s);
  result.code = status ? status->code : -1;
  return result;
}

// What the image test shares across its tests: podman's configuration and store, the image.
class Image {
 public:
  static Image& shared() {
    static Image image;
    return image;
  }
  const std::string& skip() const { return skip_; }
  const std::string& name() const { return name_; }
  const fs::path& work() const { return work_; }
  Ran podman(const std::vector<std::string>& args, std::chrono::seconds limit = 120s,
             std::optional<std::string> input = std::nullopt) const {
    return run("/usr/bin/podman", args, env_, limit, std::move(input));
  }
  const std::vector<std::string>& environment() const { return env_; }
  std::chrono::seconds buildTime() const { return buildTime_; }
  std::string size() const { return size_; }

  void remove() {
    if (work_.empty()) return;
    podman({"rm", "--force", "--all", "--time", "5"});
    podman({"system", "reset", "--force"}, 300s);
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    work_.clear();
  }

 private:
  Image() {
    if (::geteuid() != 0) {
      skip_ = "needs root: mmdebstrap makes the image's file system as root";
      return;
    }
    for (const char* tool : {"/usr/bin/podman", "/usr/bin/mmdebstrap", "/usr/bin/runc"}) {
      if (!fs::exists(tool)) {
        skip_ = std::string("needs ") + tool + " (apt install podman runc mmdebstrap)";
        return;
      }
    }
    char folder[] = "/var/tmp/tolvin-image-test.XXXXXX";
    work_ = ::mkdtemp(folder);
    std::ofstream(work_ / "containers.conf")
        << "[containers]\ndefault_ulimits = []\n[engine]\ncgroup_manager = \"cgroupfs\"\n"
           "events_logger = \"file\"\nruntime = \"runc\"\n";
    std::ofstream(work_ / "storage.conf")
        << "[storage]\ndriver = \"overlay\"\nrunroot = \"" << (work_ / "run").string()
        << "\"\ngraphroot = \"" << (work_ / "graph").string() << "\"\n";
    env_ = environmentWith({{"CONTAINERS_CONF", (work_ / "containers.conf").string()},
                            {"CONTAINERS_STORAGE_CONF", (work_ / "storage.conf").string()},
                            {"TMPDIR", work_.string()},
                            {"TOLVIN_IMAGE", name_}});

    const auto start = std::chrono::steady_clock::now();
    const fs::path clone = work_ / "clone";
    Ran step = run("/usr/bin/git", {"clone", "--quiet", kSource.string(), clone.string()}, env_);
    if (step.code != 0) {
      skip_ = "git clone of the repository failed: " + step.err;
      return;
    }
    step = run((clone / "scripts" / "package").string(),
               {"--bin", TOLVIN_BIN_DIR, (work_ / "deb").string()}, env_, 600s);
    if (step.code != 0) {
      failure_ = "scripts/package: " + step.err;
      return;
    }
    std::string deb;
    for (const auto& entry : fs::directory_iterator(work_ / "deb")) deb = entry.path().string();
    step = run((clone / "scripts" / "image").string(), {"--deb", deb, "--vnc"}, env_,
               1500s);  // x11vnc too, to watch one
    buildTime_ =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (step.code != 0) {
      failure_ = "scripts/image: " + step.out + step.err;
      return;
    }
    size_ = step.out.substr(0, step.out.find('\n'));
    // Whether this machine runs containers at all (runc, its cgroups, its user namespaces).
    const Ran probe = podman(
        {"run", "--rm", "--network", "host", "--entrypoint", "/bin/true", name_ + ":latest"});
    if (probe.code != 0) skip_ = "podman cannot run containers on this machine: " + probe.err;
  }

  std::string skip_;
  std::string failure_;
  std::string name_ = "localhost/tolvin-agent-test";
  fs::path work_;
  std::vector<std::string> env_;
  std::chrono::seconds buildTime_{0};
  std::string size_;

 public:
  const std::string& failure() const { return failure_; }
};

class ImageTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { Image::shared().remove(); }
  void SetUp() override {
    if (!Image::shared().skip().empty()) GTEST_SKIP() << Image::shared().skip();
    ASSERT_TRUE(Image::shared().failure().empty()) << Image::shared().failure();
  }
};

// A container of the image on the host's network, its device token a mounted secret file of
// the agent's user alone; stopped and removed with the test.
class Container {
 public:
  // How the token reaches the container: a podman secret (a file of its own in /run/secrets),
  // or as a cluster's Secret volume gives it, a folder of token files named after their pods.
  enum class Token { secret, volume };

  Container(const std::string& name, const std::string& origin, const std::string& token,
            const std::vector<std::string>& options = {}, Token mount = Token::secret)
      : name_(name) {
    const Image& image = Image::shared();
    std::vector<std::string> args = {"run",       "--detach", "--name", name,
                                     "--network", "host",     "--env",  "TOLVIN_SERVER=" + origin};
    if (mount == Token::secret) {
      const fs::path tokenFile = image.work() / (name + ".token");
      std::ofstream(tokenFile) << token << "\n";
      fs::permissions(tokenFile, fs::perms::owner_read | fs::perms::owner_write);
      image.podman({"secret", "rm", name});
      EXPECT_EQ(image.podman({"secret", "create", name, tokenFile.string()}).code, 0);
      fs::remove(tokenFile);
      args.insert(args.end(),
                  {"--secret", name + ",target=tolvin-token,uid=1000,gid=1000,mode=0400", "--env",
                   "TOLVIN_TOKEN_FILE=/run/secrets/tolvin-token"});
    } else {
      const fs::path tokens = image.work() / (name + ".tokens");
      fs::create_directories(tokens);
      std::ofstream(tokens / name) << token << "\n";
      ::chown((tokens / name).c_str(), 1000, 1000);
      ::chown(tokens.c_str(), 1000, 1000);
      fs::permissions(tokens / name, fs::perms::owner_read);
      fs::permissions(tokens, fs::perms::owner_read | fs::perms::owner_exec);
      args.insert(args.end(), {"--volume", tokens.string() + ":/run/secrets/tolvin:ro", "--env",
                               "TOLVIN_TOKEN_FILE=/run/secrets/tolvin/" + name});
    }
    // The test's witness window, from this build.
    args.insert(args.end(), {"--volume", std::string(TOLVIN_BIN_DIR) + ":/witness:ro"});
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(image.name() + ":latest");
    started_ = std::chrono::steady_clock::now();
    const Ran made = image.podman(args);
    EXPECT_EQ(made.code, 0) << made.err;
  }
  ~Container() {
    Image::shared().podman({"rm", "--force", "--time", "5", name_});
    Image::shared().podman({"secret", "rm", name_});
  }

  Ran exec(const std::string& script) const {
    return Image::shared().podman({"exec", name_, "/bin/sh", "-c", script});
  }
  std::chrono::steady_clock::time_point started() const { return started_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::chrono::steady_clock::time_point started_;
};

// The GTK test window in the container, on the agent's display: one line per event.
class Witness {
 public:
  explicit Witness(const Container& container) {
    auto shared = output_;
    process_ = Subprocess::spawn(
        {.executable = "/usr/bin/podman",
         .args = {"exec", container.name(), "/bin/sh", "-c",
                  "DISPLAY=$(cat /tmp/tolvin-display) exec /witness/tolvin-test-window"},
         .environment = Image::shared().environment(),
         .onOutput =
             [shared](std::string_view s) {
               std::lock_guard lock(shared->mutex);
               shared->text += s;
             },
         .onErrorOutput = [](std::string_view) {}});
  }
  ~Witness() {
    process_->signal(SIGTERM);
    process_->waitFor(10s);
  }
  // The first line starting with `prefix`, waited for.
  std::optional<std::string> line(const std::string& prefix, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(output_->mutex);
        const std::size_t at = output_->text.find(prefix);
        if (at != std::string::npos) {
          const std::size_t end = output_->text.find('\n', at);
          if (end != std::string::npos) return output_->text.substr(at, end - at);
        }
      }
      std::this_thread::sleep_for(50ms);  // another process's output
    }
    return std::nullopt;
  }
  std::string text() const {
    std::lock_guard lock(output_->mutex);
    return output_->text;
  }

 private:
  struct Output {
    std::mutex mutex;
    std::string text;
  };
  std::shared_ptr<Output> output_ = std::make_shared<Output>();
  std::shared_ptr<Subprocess> process_;
};

// Resident memory of everything in the container, in KiB.
long residentKiB(const Container& container) {
  const Ran pid = Image::shared().podman(
      {"container", "inspect", "--format", "{{.State.Pid}}", container.name()});
  long total = 0;
  for (const pid_t each : testing::processTree(pid_t(std::stol(pid.out)))) {
    std::istringstream status(testing::procFile(each, "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) total += std::stol(line.substr(6));
    }
  }
  return total;
}

// As the Kubernetes manifests run it: the agent's user, a read-only root file system with
// /tmp, /dev/shm and a home volume writable (podman's --read-only gives /tmp, /var/tmp and /run
// memory file systems of their own), the token a read-only folder of token files named after
// their pods (the manifests' Secret volume, whose mount point the image has), every capability
// dropped, no privilege to gain.
// With x11vnc there, a watcher on the container's loopback, with the password only.
void runRestricted(const testing::DevServiceProcess& service) {
  {
    const Json device = service.admin("POST", "/admin/devices", {{"user", "alice"}});
    const std::string name = "tolvin-agent-test-restricted";
    // The password beside the token, as a second Secret's volume would give it.
    const fs::path tokens = Image::shared().work() / (name + ".tokens");
    fs::create_directories(tokens);
    std::ofstream(tokens / "vnc-password") << "watch-it\n";
    ::chown((tokens / "vnc-password").c_str(), 1000, 1000);
    fs::permissions(tokens / "vnc-password", fs::perms::owner_read);
    const Container agent(
        name, service.origin(), device["token"].get<std::string>(),
        {"--read-only", "--shm-size", "256m", "--volume", "tolvin-agent-test-home:/home/agent:U",
         "--user", "1000:1000", "--cap-drop", "ALL", "--security-opt", "no-new-privileges", "--env",
         "TOLVIN_VNC_PORT=5987", "--env",
         "TOLVIN_VNC_PASSWORD_FILE=/run/secrets/tolvin/vnc-password"},
        Container::Token::volume);
    const Json shot = testing::sendCommand(service, device, "screenshot", Json::object());
    EXPECT_EQ(shot["ok"], true) << shot.dump() << agent.exec("cat /tmp/*/*.log").out;
    EXPECT_EQ(agent.exec("awk '$2 == \"/\" { print substr($4, 1, 3) }' /proc/mounts").out, "ro,\n")
        << "the root file system is writable";
    // x11vnc listens on 127.0.0.1:5987 (0100007F:1763 in /proc/net/tcp, state 0A).
    bool listening = false;
    for (int i = 0; i < 100 && !listening; ++i) {
      listening = agent.exec("cat /proc/net/tcp").out.find("0100007F:1763 00000000:0000 0A") !=
                  std::string::npos;
      if (!listening) std::this_thread::sleep_for(100ms);  // x11vnc starting
    }
    EXPECT_TRUE(listening) << agent.exec("cat /tmp/*/vnc.log").out;
  }
  Image::shared().podman({"volume", "rm", "--force", "tolvin-agent-test-home"});
}

// The fleet's manifests as `podman kube play` runs them: podman 4.3 plays no StatefulSet, so
// tests/package/statefulset_pods.py renders its pods as the controller makes them (with the few
// changes podman 4.3 needs, which it lists), with the test's image, the local service's address
// in the ConfigMap and the host's network to reach it; the Secret, with three device tokens of
// the local service, goes to podman as its secret volumes read it. Each pod answers with its own
// token on its own display, as the manifests run it; `podman kube down` removes them.
class PlayedFleet {
 public:
  // Three devices of the local service, their tokens in the Secret, the pods played.
  void play(const testing::DevServiceProcess& service, std::vector<Json>& devices) {
    const Image& image = Image::shared();
    const fs::path clone = image.work() / "clone";
    const std::string render = (clone / "tests" / "package" / "statefulset_pods.py").string();
    std::string secret =
        "apiVersion: v1\nkind: Secret\nmetadata:\n  name: tolvin-agent-tokens\nstringData:\n";
    for (int i = 0; i < 3; ++i) {
      const std::string pod = "tolvin-agent-" + std::to_string(i);
      devices.push_back(
          service.admin("POST", "/admin/devices", {{"user", "alice"}, {"name", pod}}));
      secret += "  " + pod + ": " + Json(devices.back()["token"]).dump() + "\n";
    }
    // The tokens go through standard input only; what fails is told without them (a YAML
    // error quotes the line it stopped at).
    const Ran converted =
        run("/usr/bin/python3", {render, "--podman-secret"}, image.environment(), 30s, secret);
    ASSERT_EQ(converted.code, 0) << "statefulset_pods.py --podman-secret failed";
    const Ran stored = image.podman({"secret", "create", kSecret, "-"}, 30s, converted.out);
    ASSERT_EQ(stored.code, 0) << stored.err;

    const Ran rendered =
        run("/usr/bin/python3",
            {render, "--image", image.name() + ":latest", "--config", "server=" + service.origin(),
             (clone / "deploy" / "kubernetes" / "tolvin-agents.yaml").string()},
            image.environment(), 30s);
    ASSERT_EQ(rendered.code, 0) << rendered.err;
    std::ofstream(pods_) << rendered.out;
    const Ran played = image.podman({"kube", "play", "--network", "host", pods_.string()}, 300s);
    ASSERT_EQ(played.code, 0) << played.out << played.err;
  }
  ~PlayedFleet() {
    const Image& image = Image::shared();
    if (fs::exists(pods_)) image.podman({"kube", "down", pods_.string()});
    // What outlives the pods, as a cluster keeps a StatefulSet's claims: the test's to remove.
    image.podman({"volume", "rm", "--force", "home-tolvin-agent-0", "home-tolvin-agent-1",
                  "home-tolvin-agent-2", kSecret});
    image.podman({"secret", "rm", kSecret});
    std::error_code ignored;
    fs::remove(pods_, ignored);
  }
  // `podman kube down`: whether it succeeded.
  bool down() {
    const bool done = Image::shared().podman({"kube", "down", pods_.string()}).code == 0;
    if (done) fs::remove(pods_);
    return done;
  }
  static Ran exec(int pod, const std::string& script) {
    return Image::shared().podman(
        {"exec", "tolvin-agent-" + std::to_string(pod) + "-agent", "/bin/sh", "-c", script});
  }

 private:
  static constexpr const char* kSecret = "tolvin-agent-tokens";
  fs::path pods_ = Image::shared().work() / "tolvin-agents.pods.yaml";
};

void playTheManifests(const testing::DevServiceProcess& service) {
  std::vector<Json> devices;
  PlayedFleet fleet;
  fleet.play(service, devices);
  if (::testing::Test::HasFatalFailure()) return;
  for (int i = 0; i < 3; ++i) {
    const Json shot = testing::sendCommand(service, devices[i], "screenshot", Json::object());
    ASSERT_EQ(shot["ok"], true) << "tolvin-agent-" << i << ": " << shot.dump()
                                << PlayedFleet::exec(i, "cat /tmp/*/*.log").out;
    EXPECT_EQ(shot["result"]["width"], 1280);
  }
  // A click on each display, then where each pointer is: each display its own.
  for (int i = 0; i < 3; ++i) {
    const Json click = testing::sendCommand(service, devices[i], "left_click",
                                            {{"coordinate", {200 + 100 * i, 150 + 50 * i}}});
    EXPECT_EQ(click["ok"], true) << click.dump();
  }
  for (int i = 0; i < 3; ++i) {
    const Json where = testing::sendCommand(service, devices[i], "cursor_position", Json::object());
    EXPECT_EQ(where["result"]["note"],
              "x=" + std::to_string(200 + 100 * i) + " y=" + std::to_string(150 + 50 * i))
        << where.dump();
    // Paired with its own key of the Secret (compared here, never printed).
    const Ran token = PlayedFleet::exec(i, "cat ~/.config/app.tolvin.Tolvin/token");
    EXPECT_TRUE(token.out == devices[i]["token"].get<std::string>())
        << "tolvin-agent-" << i << " is not paired with its own token";
    // As the pod's security context and resources say: the agent's user, no capability nor a
    // way to gain one, a read-only root, 1.5 GiB at most, 256 MiB asked, one CPU.
    EXPECT_EQ(PlayedFleet::exec(i,
                                "awk '/^(Uid|Gid|CapEff|NoNewPrivs):/ { print $1, $2 }' "
                                "/proc/1/status")
                  .out,
              "Uid: 1000\nGid: 1000\nCapEff: 0000000000000000\nNoNewPrivs: 1\n");
    EXPECT_EQ(PlayedFleet::exec(i, "awk '$2 == \"/\" { print substr($4, 1, 3) }' /proc/mounts").out,
              "ro,\n")
        << "the root file system is writable";
    // Writable room where the display, the browser and the agent's settings need it.
    const Ran room =
        PlayedFleet::exec(i, "for d in /tmp /dev/shm ~; do [ -w $d ] || ls -ld $d; done");
    EXPECT_EQ(room.out + room.err, "") << "not writable by the agent";
    EXPECT_EQ(Image::shared()
                  .podman({"container", "inspect", "--format",
                           "{{.HostConfig.Memory}} {{.HostConfig.MemoryReservation}} "
                           "{{.HostConfig.CpuQuota}}/{{.HostConfig.CpuPeriod}}",
                           "tolvin-agent-" + std::to_string(i) + "-agent"})
                  .out,
              "1610612736 268435456 100000/100000\n");
  }
  EXPECT_TRUE(fleet.down());
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(Image::shared().podman({"pod", "exists", "tolvin-agent-" + std::to_string(i)}).code,
              0)
        << "tolvin-agent-" << i << " is still there after `podman kube down`";
  }
}

TEST_F(ImageTest, ThreeAgentsEachOnTheirOwnDisplayKeepTheirPairingAndPlayFromTheManifests) {
  char folder[] = "/var/tmp/tolvin-image-service.XXXXXX";
  const fs::path dir = ::mkdtemp(folder);
  {
    testing::DevServiceProcess service(dir);
    std::vector<Json> devices;
    std::vector<std::unique_ptr<Container>> containers;
    for (int i = 0; i < 3; ++i) {
      devices.push_back(service.admin("POST", "/admin/devices",
                                      {{"user", "alice"}, {"name", "agent-" + std::to_string(i)}}));
      containers.push_back(std::make_unique<Container>("tolvin-agent-test-" + std::to_string(i),
                                                       service.origin(),
                                                       devices.back()["token"].get<std::string>()));
    }
    std::vector<std::chrono::milliseconds> firstAnswer;
    for (int i = 0; i < 3; ++i) {
      const Json shot = testing::sendCommand(service, devices[i], "screenshot", Json::object());
      firstAnswer.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - containers[i]->started()));
      ASSERT_EQ(shot["ok"], true) << shot.dump() << containers[i]->exec("cat /tmp/*/xvfb.log").out;
      EXPECT_EQ(shot["result"]["width"], 1280);
    }

    // A click on each display is seen there, and only there.
    std::vector<std::unique_ptr<Witness>> witnesses;
    for (const auto& container : containers) {
      witnesses.push_back(std::make_unique<Witness>(*container));
    }
    for (int i = 0; i < 3; ++i) {
      const std::optional<std::string> ready = witnesses[i]->line("ready ");
      ASSERT_TRUE(ready) << "the witness did not show: " << witnesses[i]->text();
      int x = 0, y = 0, w = 0, h = 0;
      ASSERT_EQ(std::sscanf(ready->c_str(), "ready %d %d %d %d", &x, &y, &w, &h), 4) << *ready;
      testing::sendCommand(service, devices[i], "screenshot", Json::object());  // its scale
      const Json click = testing::sendCommand(service, devices[i], "left_click",
                                              {{"coordinate", {x + w / 2, y + h / 2}}});
      EXPECT_EQ(click["ok"], true) << click.dump();
      EXPECT_TRUE(witnesses[i]->line("press 1 1 ")) << witnesses[i]->text();
    }
    for (const auto& witness : witnesses) {
      std::istringstream lines(witness->text());
      int presses = 0;
      for (std::string line; std::getline(lines, line);) presses += line.rfind("press ", 0) == 0;
      EXPECT_EQ(presses, 1) << witness->text();
    }
    witnesses.clear();

    // Healthy by its own check; an ordinary user; the token nowhere in a command line or an
    // environment.
    EXPECT_EQ(Image::shared().podman({"healthcheck", "run", containers[0]->name()}).code, 0);
    const Ran inside = containers[0]->exec(
        "for p in /proc/[0-9]*; do cat $p/cmdline $p/environ 2>/dev/null; done");
    EXPECT_EQ(inside.out.find(devices[0]["token"].get<std::string>()), std::string::npos);
    EXPECT_EQ(containers[0]->exec("id -u").out, "1000\n");
    const long idle = residentKiB(*containers[1]);

    // Killed and started again: the same pairing, the same answers.
    EXPECT_EQ(Image::shared().podman({"kill", containers[2]->name()}).code, 0);
    const Json meanwhile = service.admin(
        "POST", "/admin/commands", {{"deviceId", devices[2]["deviceId"]}, {"action", "wait"}});
    EXPECT_EQ(Image::shared().podman({"start", containers[2]->name()}).code, 0);
    const Json after = service.admin(
        "GET", "/admin/results/" + meanwhile["id"].get<std::string>() + "?wait=60", nullptr);
    EXPECT_EQ(after["ok"], true) << after.dump();
    EXPECT_EQ(containers[2]->exec("ls ~/.config/app.tolvin.Tolvin/").out,
              "settings.json\n"
              "settings.json.lock\n"
              "token\n");

    // Then one as the Kubernetes manifests run it, and the manifests themselves.
    runRestricted(service);
    containers.clear();
    playTheManifests(service);

    std::printf(
        "figures: image %s, built in %lld s; podman run to the first answer %lld, %lld, "
        "%lld ms; resident memory of one idle container %ld KiB\n",
        Image::shared().size().c_str(), (long long)Image::shared().buildTime().count(),
        (long long)firstAnswer[0].count(), (long long)firstAnswer[1].count(),
        (long long)firstAnswer[2].count(), idle);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tolvin
