/*
 * Gathers facts about this computer and prints them as a report, in text or JSON.
 * lookAtThisComputer puts the coding tools, the service and the keyring on threads of their own,
 * fills a DoctorFacts with the rest meanwhile, then collects the three answers. Those threads
 * return small structs and never touch the DoctorFacts, so it needs no lock. The finished facts
 * become lines, and both the output and the exit status are made from those.
 */
#include "shell/doctor_command.h"

#include <gio/gio.h>

#include <cstdio>
#include <future>

#include "build_config.h"
#include "coder/local_coder.h"
#include "core/endpoints.h"
#include "core/prefs.h"
#include "core/test_profile.h"
#include "core/text.h"
#include "core/xdg.h"
#include "platform/http.h"
#include "platform/linux/bus_names.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/linux/session_bus.h"
#include "platform/linux/token_store.h"
#include "platform/linux/wlroots_session.h"
#include "platform/permissions.h"
#include "shell/agent_setup.h"
#include "shell/doctor_report.h"
#include "shell/pairing_flow.h"
#include "update/bundle_layout.h"
#include "update/bundle_swap.h"
#include "update/signature.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

// Each question to another program is bounded, so the whole report comes within seconds.
constexpr auto kBusTimeout = 3s;
constexpr auto kKeyringLimit = 5s;
constexpr auto kServiceIdle = 5s;
constexpr auto kServiceTotal = 8s;

// An unset variable and an empty one both give "", so callers need only test for empty.
std::string env(const char* name) {
  const char* value = g_getenv(name);
  return value != nullptr ? value : "";
}

// Whether a notification server answers: asked, bounded, as notifications are sent (a name's
// owner may be hung, and one the bus would start may fail to start).
bool notificationServerAnswers(GDBusConnection* bus) {
  // Null on a D-Bus error, after 3000 ms without an answer, or when the reply is not of type
  // (ssss); the cause is not kept.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"),
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(std::chrono::milliseconds(kBusTimeout).count()),
      nullptr, nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

// The version property of the portal's RemoteDesktop interface (the bus starts the portal).
unsigned remoteDesktopPortalVersion(GDBusConnection* bus) {
  // Every failure gives 0, which the report reads as no portal.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.portal.RemoteDesktop", "version"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(std::chrono::milliseconds(kBusTimeout).count()), nullptr, nullptr);
  if (reply == nullptr) return 0;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The call checks only that the reply is (v), whatever is inside; g_variant_get_uint32 may be
  // used only on a uint32, so the inner type is tested first.
  const unsigned version =
      g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
  // g_variant_get handed out a reference of its own for the inner value, so it is released as well
  // as the reply.
  g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

// Reads waylandDisplay and sessionType, so they must be set before the call. Without a connection
// the other bus facts keep their defaults, false and 0, and the failure text says why.
void lookAtTheBus(DoctorFacts& facts) {
  SessionBus found = sessionBus(kBusTimeout);
  if (!found.connection) {
    facts.sessionBusFailure = std::move(found.failure);
    return;
  }
  // Borrowed: valid only while `found` lives.
  GDBusConnection* bus = found.connection.get();
  // The process's shared connection: its closing must not end the report.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  facts.sessionBus = true;
  facts.notificationServer = notificationServerAnswers(bus);
  facts.trayHost = nameHasOwner(bus, "org.kde.StatusNotifierWatcher", kBusTimeout);
  // The portal's version appears only in the Wayland lines, so on X11 the bus is not made to start
  // a portal for nothing.
  if (facts.waylandDisplay || facts.sessionType == "wayland") {
    facts.remoteDesktopPortal = remoteDesktopPortalVersion(bus);
  }
}

// tokenStored says something only when answered is true: a silent keyring leaves it unknown.
struct KeyringFacts {
  bool answered = false;
  bool tokenStored = false;
};

KeyringFacts lookAtTheKeyring() {
  LibsecretStore store(kKeyringLimit);
  // Only whether a token is there: its text is never kept, shown or measured.
  const SecretLookup found = store.lookup(profileAppId(), "token");
  return {found.answered, found.value.has_value()};
}

// Where the token is kept; for a file, what stands there, without reading it.
void lookAtTheTokenStore(DoctorFacts& facts, const std::string& home) {
  const TokenStoreChoice& choice = tokenStoreChoice();
  facts.tokenStore = choice.kind;
  facts.tokenStoreReason = choice.reason;
  // Null when the token is not kept in a file; tokenStored then stays as the keyring gave it.
  const std::unique_ptr<FileSecretStore> files = tokenFiles(choice.kind);
  if (!files) return;
  facts.tokenFile = abbreviateTilde(files->place(profileAppId(), "token"), home);
  const FileSecretStore::Inspection seen = files->inspect(profileAppId(), "token");
  // A file that does not exist is not a refusal: the store itself is fine and only the pairing is
  // still to come.
  facts.tokenFileRefusal = seen.exists ? seen.refusal : "";
  // Replaces the keyring's answer: a token left in the keyring does not count when this computer
  // keeps its token in a file.
  facts.tokenStored = seen.exists && seen.refusal.empty();
}

struct CoderFacts {
  std::vector<CodingTool> tools;
  std::vector<std::string> folders;
};

CoderFacts lookAtTheCodingTools(const std::string& home) {
  const ResultMap found = LocalCoder::shared().check();
  CoderFacts facts;
  // A missing list reads as an empty one, which the report shows as nothing found.
  for (const auto& tool : found.value("tools", Json::array())) {
    facts.tools.push_back({tool.value("name", ""), tool.value("version", "")});
  }
  for (const auto& folder : found.value("folders", Json::array())) {
    // Entries of another type are skipped, as get<std::string>() would throw on them.
    if (folder.is_string())
      facts.folders.push_back(abbreviateTilde(folder.get<std::string>(), home));
  }
  return facts;
}

struct ServiceFacts {
  std::string url;
  HttpResponse answer;
  std::chrono::milliseconds took{0};
};

// Fetches the update manifest from the same base address as the window, to see whether the service
// answers and how fast.
ServiceFacts lookAtTheService() {
  ServiceFacts facts;
  facts.url = windowBase(Prefs::shared().stringFor("appURL"), Prefs::shared().stringFor("server")) +
              endpoints::kUpdateManifest;
  HttpRequest request;
  request.url = facts.url;
  request.timeout = kServiceIdle;
  request.total = kServiceTotal;
  // The steady clock, so that setting the computer's time during the request cannot distort the
  // result.
  const auto start = std::chrono::steady_clock::now();
  facts.answer = Http().perform(request);
  facts.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return facts;
}

DoctorFacts lookAtThisComputer() {
  const std::string home = homeDirectory();
  // The slow questions (the login shell, the network, the keyring) are asked side by side.
  auto coder = std::async(std::launch::async, lookAtTheCodingTools, home);
  auto service = std::async(std::launch::async, lookAtTheService);
  // A future from std::async waits for its thread when destroyed, so leaving this function early
  // would still take as long as the slowest of the three.
  auto keyring = std::async(std::launch::async, lookAtTheKeyring);

  DoctorFacts facts;
  // The session facts come first: the Wayland test below and lookAtTheBus both depend on them.
  facts.sessionType = env("XDG_SESSION_TYPE");
  facts.currentDesktop = env("XDG_CURRENT_DESKTOP");
  facts.x11Display = env("DISPLAY");
  facts.waylandDisplay = !env("WAYLAND_DISPLAY").empty();
  // As the agent decides: a Wayland session by either sign.
  if (facts.waylandDisplay || facts.sessionType == "wayland") {
    // What the agent's session would find: its protocols, and its output, chosen alike.
    const WlrootsReadiness wlroots = wlrootsReadiness();
    facts.wlrootsProtocols = wlroots.protocols;
    // Without the protocols both output texts stay empty, which the report takes as not looked at.
    if (wlroots.protocols) {
      facts.wlrootsOutput = wlroots.output.value_or("");
      facts.wlrootsNoOutput = wlroots.output ? "" : wlroots.noOutput;
    }
  }
  facts.screenAccess = desktopPermissions().hasScreenAccess();
  facts.inputAccess = desktopPermissions().hasInputAccess();
  lookAtTheBus(facts);
  facts.pairedUser = Prefs::shared().stringFor("pairedUser");

  const std::filesystem::path autostart =
      xdgConfigHome() / "autostart" / (std::string(TOLVIN_APP_ID) + ".desktop");
  facts.autostartEntry = abbreviateTilde(autostart.string(), home);
  // With an error code, a folder that cannot be looked into counts as no entry instead of
  // throwing.
  std::error_code ignored;
  facts.autostartExists = std::filesystem::exists(autostart, ignored);

  const std::optional<std::filesystem::path> bundle = runningBundle();
  facts.install = installKindOf(bundle, home);
  // A build tree has no bundle: its path stays empty and canReplaceBundle stays false.
  if (bundle) {
    facts.bundle = abbreviateTilde(bundle->string(), home);
    facts.canReplaceBundle = canReplaceBundle(*bundle);
  }
  // Asked as the updater asks: the same key its check of an update needs.
  facts.updateKey = hasUpdateKey(builtInSigner());

  // The keyring's answer goes in before lookAtTheTokenStore, which overwrites tokenStored for a
  // file; the other way round, the keyring would hide what the file holds.
  const KeyringFacts keys = keyring.get();
  facts.secretServiceAnswered = keys.answered;
  facts.tokenStored = keys.tokenStored;
  lookAtTheTokenStore(facts, home);
  CoderFacts tools = coder.get();
  facts.tools = std::move(tools.tools);
  facts.codingFolders = std::move(tools.folders);
  ServiceFacts reach = service.get();
  facts.manifestUrl = std::move(reach.url);
  facts.manifestStatus = reach.answer.status;
  facts.manifestFailure = std::move(reach.answer.failure);
  facts.manifestTime = reach.took;
  return facts;
}

}  // namespace

// Accepts no argument or a single --json. Anything else, even --json twice, prints the usage on
// stderr and returns 2 before any check is made.
int doctorCommand(const std::vector<std::string>& args) {
  const bool json = args.size() == 1 && args[0] == "--json";
  if (!args.empty() && !json) {
    std::fputs(kDoctorUsage, stderr);
    return 2;
  }
  const auto lines = doctorLines(lookAtThisComputer());
  std::fputs((json ? doctorJson(lines) : doctorText(lines)).c_str(), stdout);
  std::fflush(stdout);
  return doctorExitStatus(lines);
}

}  // namespace tolvin
