#include "shell/pairing_flow.h"

#include <glib.h>
#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "agent/device_agent.h"
#include "build_config.h"
#include "core/prefs.h"
#include "core/text.h"
#include "shell/pair_command.h"
#include "shell/questions.h"

namespace tolvin {

std::string windowBase(const std::optional<std::string>& appURL,
                       const std::optional<std::string>& server) {
  for (const auto& candidate : {appURL, server}) {
    if (const auto origin = candidate ? normalizeServer(*candidate) : std::nullopt) return *origin;
  }
  return TOLVIN_DEFAULT_SERVER;
}

bool sessionNeedsPairing(const std::optional<std::string>& userId, bool pairingUnderWay,
                         const std::optional<std::string>& token,
                         const std::optional<std::string>& pairedUser) {
  if (!userId || pairingUnderWay) return false;
  return !(token && pairedUser && *pairedUser == *userId);
}

std::string serverFromBase(std::string_view base) {
  const std::size_t first = base.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  const std::size_t last = base.find_last_not_of('/');
  return std::string(base.substr(first, last - first + 1));
}

std::string shellAssignment(std::string_view text, std::string_view key) {
  const std::string prefix = std::string(key) + "=";
  for (const auto& line : split(text, "\n", /*dropEmpty=*/true)) {
    if (!startsWith(line, prefix)) continue;
    std::string value(trimWhitespace(std::string_view(line).substr(prefix.size())));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // Shell-style escapes in a quoted value: \" \\ \$ \`
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return {};
}

std::string pairingPlatform(std::string_view prettyName, std::string_view kernelRelease) {
  return "Linux " + std::string(prettyName) + " (" + std::string(kernelRelease) + ")";
}

namespace {

std::string fileText(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string computerName() {
  std::string name = shellAssignment(fileText("/etc/machine-info"), "PRETTY_HOSTNAME");
  if (name.empty()) name = g_get_host_name();
  return name.empty() ? "Computer" : name;
}

std::string computerPlatform() {
  std::string pretty = shellAssignment(fileText("/etc/os-release"), "PRETTY_NAME");
  if (pretty.empty()) pretty = shellAssignment(fileText("/usr/lib/os-release"), "PRETTY_NAME");
  if (pretty.empty()) pretty = "Linux";
  struct utsname system {};
  ::uname(&system);
  return pairingPlatform(pretty, system.release);
}

namespace {

constexpr const char* kAgentsAsked = "agentsAsked";

// A user id is stored in the settings: one that is too long is refused, with one line saying so.
bool acceptableUserId(const std::string& userId) {
  if (userId.size() <= kMaxUserIdBytes) return true;
  std::fprintf(stderr,
               "tolvin: the signed-in user's id is longer than %zu bytes; this computer is not "
               "paired for it\n",
               kMaxUserIdBytes);
  return false;
}

}  // namespace

PairingFlow::PairingFlow(DeviceAgent& agent, Prefs& prefs, Questions& questions, std::string base,
                         PairingHooks hooks)
    : agent_(agent),
      prefs_(prefs),
      questions_(questions),
      base_(std::move(base)),
      hooks_(std::move(hooks)) {}

void PairingFlow::sessionChanged(const std::optional<std::string>& userId) {
  if (userId && !acceptableUserId(*userId)) return;
  // The token is what is known of it: the keyring is never waited for here. Until it has said
  // whether a token is stored, a paired computer cannot be told from a new one, and pairing
  // again would replace a working token: the report waits for its answer.
  const KnownSecret token = agent_.knownToken();
  if (userId && !token.known) {
    awaitingKeyring_ = userId;
    return;
  }
  awaitingKeyring_.reset();
  // While the question is open, its dialog runs the main loop, and the reports of pages that
  // finish meanwhile arrive here: they are dropped like those of a pairing in flight.
  if (!sessionNeedsPairing(userId, pairing_ || asking_, token.value, agent_.pairedUser())) {
    return;
  }
  if (!prefs_.has(kAgentsAsked)) {
    // Stored before asking, so the question is asked at most once even if the process ends
    // while it is open.
    prefs_.setBool(kAgentsAsked, true);
    asking_ = true;
    const bool allowed = questions_.letAgentsUseComputer();
    asking_ = false;
    agent_.setPaused(!allowed);
    if (allowed && hooks_.showPermissions) hooks_.showPermissions();
  }
  // Paired whatever the answer: "Not now" only leaves the agents paused.
  pair(*userId, [](bool) {});
}

void PairingFlow::keyringAnswered() {
  if (!awaitingKeyring_ || !agent_.knownToken().known) return;
  sessionChanged(std::exchange(awaitingKeyring_, std::nullopt));
}

void PairingFlow::pair(const std::string& userId, std::function<void(bool)> done) {
  if (!hooks_.pairDevice || !acceptableUserId(userId)) {
    done(false);
    return;
  }
  pairing_ = true;
  hooks_.pairDevice(
      hooks_.deviceName(), hooks_.platform(),
      [this, userId, done = std::move(done)](const std::optional<std::string>& token) {
        pairing_ = false;
        // It travels in a header on every poll: one line of printable text, and not a long one.
        const auto usable = token ? normalizeToken(*token) : std::nullopt;
        if (token && !usable) {
          std::fprintf(stderr,
                       "tolvin: the service's device token is not one line of printable text of "
                       "at most %zu bytes; this computer is not paired\n",
                       kMaxTokenBytes);
        }
        if (usable) {
          agent_.setServer(serverFromBase(base_));
          agent_.setTokenInBackground(*usable);
          agent_.setPairedUser(userId);
          agent_.setPaused(agent_.paused());  // the state follows the new token
          if (hooks_.paired) hooks_.paired();
        }
        if (hooks_.rebuildStatusMenu) hooks_.rebuildStatusMenu();
        done(usable.has_value());
      });
}

void PairingFlow::toggleAgents() {
  agent_.setPaused(!agent_.paused());
  if (!agent_.paused() && hooks_.agentPermissionsOK && !hooks_.agentPermissionsOK() &&
      hooks_.showPermissions) {
    hooks_.showPermissions();
  }
  if (hooks_.rebuildStatusMenu) hooks_.rebuildStatusMenu();
}

void PairingFlow::openDevices() {
  if (hooks_.openPath) hooks_.openPath("/settings/devices");
}

}  // namespace tolvin
