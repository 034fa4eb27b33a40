// What `tolvin doctor` says about what it found, and when it reports a failure.
#include "shell/doctor_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace tolvin {
namespace {

using namespace std::chrono_literals;

// A computer where everything works.
DoctorFacts healthy() {
  // The starting point of the cases below, which change a few facts each. Its values reappear in
  // their expected sentences, such as the 120 ms and user-42, so a change here has to be carried
  // over there. It describes an X11 session, and Wayland cases switch it over themselves.
  DoctorFacts f;
  f.sessionType = "x11";
  f.currentDesktop = "XFCE";
  f.x11Display = ":0";
  f.screenAccess = f.inputAccess = f.sessionBus = f.secretServiceAnswered = true;
  f.notificationServer = f.trayHost = true;
  f.tools = {{"Claude Code", "2.0.1 (Claude Code)"}, {"Codex", "codex-cli 0.40.0"}};
  f.codingFolders = {"~/src"};
  f.manifestUrl = "https://tolvin.example/downloads/Tolvin-linux.json";
  f.manifestStatus = 200;
  f.manifestTime = 120ms;
  f.tokenStored = true;
  f.pairedUser = "user-42";
  f.autostartEntry = "~/.config/autostart/app.tolvin.Tolvin.desktop";
  f.autostartExists = true;
  f.install = InstallKind::PerUser;
  f.bundle = "~/.local/share/Tolvin/Tolvin.app";
  f.canReplaceBundle = true;
  f.updateKey = true;
  return f;
}

// A server paired through the token file: no session bus, so no keyring.
void onAServer(DoctorFacts& f) {
  // Serves as a case's whole change or as the first step of a longer one. Screen and input access
  // stay as they were, so the exit status of these cases turns on the token alone.
  f.sessionBus = f.secretServiceAnswered = false;
  f.notificationServer = f.trayHost = false;
  f.tokenStore = TokenStoreKind::file;
  f.tokenStoreReason = TokenStoreReason::noSecretService;
  f.tokenFile = "~/.config/app.tolvin.Tolvin/token";
  f.tokenStored = true;
}

// Finds a line by its check name, so most tests do not depend on the order of the report. The
// reference points into the given vector, which has to outlive it.
const DoctorLine& lineFor(const std::vector<DoctorLine>& lines, const std::string& check) {
  for (const auto& line : lines) {
    if (line.check == check) return line;
  }
  // A missing check ends the test with its name instead of comparing some other line.
  throw std::runtime_error("no line " + check);
}

TEST(DoctorReportTest, AHealthyComputerPassesEveryCheck) {
  const auto lines = doctorLines(healthy());
  // Fixes the number of checks; a new one has to be added here and in the count of text lines
  // further down.
  ASSERT_EQ(lines.size(), 14u);
  for (const auto& line : lines) EXPECT_TRUE(line.ok) << line.text;
  EXPECT_EQ(doctorExitStatus(lines), 0);
  // A tool's version is printed as the tool gave it, after the name, which is why Codex is
  // followed by codex-cli.
  EXPECT_EQ(lineFor(lines, "coding-tools").text,
            "Coding tools: Claude Code 2.0.1 (Claude Code), Codex codex-cli 0.40.0.");
  EXPECT_EQ(lineFor(lines, "service").text,
            "Service: https://tolvin.example/downloads/Tolvin-linux.json answered in 120 ms.");
  EXPECT_EQ(lineFor(lines, "paired").text, "Paired: for user id user-42.");
}

// One departure from the healthy computer and the line it should affect.
struct Case {
  const char* name;
  // Applied to a fresh set of healthy facts, so cases cannot influence each other.
  std::function<void(DoctorFacts&)> change;
  const char* check;     // the line that changes
  bool ok;               // what it says then
  const char* contains;  // part of its sentence
  // Belongs to the whole report: a line that is not ok together with 0 here is a shortcoming
  // Tolvin can run with, such as a missing tray.
  int exitStatus;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class DoctorCaseTest : public ::testing::TestWithParam<Case> {};

TEST_P(DoctorCaseTest, SaysWhatWorksOrWhatToDo) {
  DoctorFacts facts = healthy();
  GetParam().change(facts);
  const auto lines = doctorLines(facts);
  const DoctorLine& line = lineFor(lines, GetParam().check);
  EXPECT_EQ(line.ok, GetParam().ok) << line.text;
  EXPECT_NE(line.text.find(GetParam().contains), std::string::npos) << line.text;
  // A line must stay one line even when a fact, such as a tool's version or a user id, contains a
  // line break.
  EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
  EXPECT_EQ(doctorExitStatus(lines), GetParam().exitStatus);
}

// The names become parts of test names, so they have to be unique and made of letters and digits.
const Case kCases[] = {
    {"Wayland",
     [](DoctorFacts& f) {
       // The session type still says x11 here, so a Wayland display alone is enough to make it a
       // Wayland session.
       f.waylandDisplay = true;
       f.currentDesktop = "GNOME";
     },
     "session", false, "Wayland (GNOME)", 1},
    {"WaylandBySessionTypeWithoutPortal", [](DoctorFacts& f) { f.sessionType = "wayland"; },
     "session", false, "no remote-desktop portal", 1},
    {"WaylandWithPortal",
     [](DoctorFacts& f) {
       f.waylandDisplay = true;
       f.currentDesktop = "KDE";
       // The number is the portal's version and is repeated in the sentence; the portal cases
       // below pass with version 1 as well.
       f.remoteDesktopPortal = 2;
       f.screenAccess = f.inputAccess = false;  // nothing asked yet, in this process
     },
     "session", true,
     "Wayland (KDE); agents work through the desktop's remote-desktop portal "
     "(version 2).",
     0},
    {"WlrootsWithoutPortal",
     [](DoctorFacts& f) {
       f.waylandDisplay = true;
       f.currentDesktop = "sway";
       // These protocols do without the portal: its version is left unset and the session still
       // passes.
       f.wlrootsProtocols = true;
     },
     "session", true,
     "Wayland (sway); agents work through the compositor's screen-copy and virtual input "
     "protocols (wlroots).",
     0},
    {"WlrootsLetsTolvinShareTheScreenWithoutAsking",
     [](DoctorFacts& f) {
       f.waylandDisplay = true;
       f.wlrootsProtocols = true;
     },
     "screen-capture", true, "Screen sharing: this desktop lets Tolvin share the screen.", 0},
    {"WlrootsNamesTheOutputTheAgentUses",
     [](DoctorFacts& f) {
       f.waylandDisplay = true;
       f.wlrootsProtocols = true;
       // The description is put into the sentence unchanged, after the general words on sharing.
       f.wlrootsOutput = "HEADLESS-2, 1280x720 at 1920,0";
     },
     "screen-capture", true,
     "share the screen. Agents see and point at the output HEADLESS-2, 1280x720 at 1920,0.", 0},
    // Without an output the agent fails its screenshots and clicks with these words: so does
    // the report, however the protocols and permissions look.
    {"WlrootsWithoutAnOutputCannotShare",
     [](DoctorFacts& f) {
       f.waylandDisplay = true;
       f.wlrootsProtocols = true;
       f.wlrootsNoOutput = "The Wayland compositor has no output turned on.";
     },
     "screen-capture", false, "Screen sharing: The Wayland compositor has no output turned on.", 1},
    {"WlrootsWithoutAnOutputCannotPoint",
     [](DoctorFacts& f) {
       f.waylandDisplay = true;
       f.wlrootsProtocols = true;
       // The same missing output fails a second check, and the compositor's words follow the
       // sentence about the pointer.
       f.wlrootsNoOutput = "The Wayland compositor has no output turned on.";
     },
     "input", false, "the pointer has no output to move on. The Wayland compositor has no output",
     1},
    {"WaylandScreenIsAskedFor",
     [](DoctorFacts& f) {
       f.sessionType = "wayland";
       f.remoteDesktopPortal = 1;
       // On Wayland with a portal, missing access is no failure, because the desktop asks the
       // person later; the line passes and says so.
       f.screenAccess = f.inputAccess = false;
     },
     "screen-capture", true,
     "Screen sharing: your desktop asks whether Tolvin may share the screen", 0},
    {"WaylandInputIsAskedFor",
     [](DoctorFacts& f) {
       f.sessionType = "wayland";
       f.remoteDesktopPortal = 1;
       f.screenAccess = f.inputAccess = false;
     },
     "input", true, "Remote control: your desktop asks whether Tolvin may control the keyboard", 0},
    {"WaylandWithoutPortalCannotShare",
     [](DoctorFacts& f) {
       f.waylandDisplay = true;
       // With neither a portal nor the wlroots protocols there is nothing that could ask, so the
       // same missing access now fails.
       f.screenAccess = f.inputAccess = false;
     },
     "screen-capture", false, "needs the desktop's remote-desktop portal", 1},
    {"X11", [](DoctorFacts&) {}, "session", true, "X11 (XFCE) on display :0", 0},
    {"NoDisplay",
     [](DoctorFacts& f) {
       // An empty display name fails the session line; access is cleared as well, since nothing
       // can be captured or controlled without a display.
       f.x11Display.clear();
       f.screenAccess = f.inputAccess = false;
     },
     "session", false, "DISPLAY is not set", 1},
    {"NoScreen", [](DoctorFacts& f) { f.screenAccess = f.inputAccess = false; }, "screen-capture",
     false, "X display does not open", 1},
    {"NoXtest", [](DoctorFacts& f) { f.inputAccess = false; }, "input", false, "XTEST", 1},
    // Capture alone failing still fails the report: agents need to see the screen.
    {"NoScreenCaptureAlone", [](DoctorFacts& f) { f.screenAccess = false; }, "screen-capture",
     false, "X display does not open", 1},
    {"NoKeyring", [](DoctorFacts& f) { f.secretServiceAnswered = false; }, "secret-service", false,
     "gnome-keyring", 1},
    {"NoBus", [](DoctorFacts& f) { f.sessionBus = f.secretServiceAnswered = false; },
     "secret-service", false, "no session bus", 1},
    {"SilentBus",
     [](DoctorFacts& f) {
       f.sessionBus = f.secretServiceAnswered = false;
       // A recorded reason takes the place of the plain statement that there is no session bus and
       // is joined into the middle of the sentence.
       f.sessionBusFailure = "the session bus at unix:path=/run/b did not answer within 3 s";
     },
     "secret-service", false,
     "reached through the session bus, and the session bus at unix:path=/run/b did not answer "
     "within 3 s; run Tolvin inside your desktop session.",
     1},
    {"KeyringSilentPairing", [](DoctorFacts& f) { f.secretServiceAnswered = false; }, "paired",
     false, "unknown", 1},
    // A server: no session bus, the token in a file of the person's alone.
    {"TokenFileWithoutABus", onAServer, "token-store", true,
     "Token store: the file ~/.config/app.tolvin.Tolvin/token, only you can read it (no Secret "
     "Service is on the session bus).",
     0},
    {"KeyringNotNeededWithATokenFile", onAServer, "secret-service", false,
     "Secret Service: there is no session bus; not needed here", 0},
    {"PairedThroughTheFile", onAServer, "paired", true, "Paired: for user id user-42.", 0},
    {"TokenFileRefused",
     [](DoctorFacts& f) {
       onAServer(f);
       // Has to follow onAServer, which marks the token as stored.
       f.tokenStored = false;
       // Worded to continue a sentence that begins with the file's path.
       f.tokenFileRefusal = "may be read or written by other users";
     },
     "token-store", false,
     "~/.config/app.tolvin.Tolvin/token may be read or written by other users, so Tolvin does "
     "not use it; make it a file of yours alone (chmod 600) or pair again.",
     1},
    {"SystemdCredential",
     [](DoctorFacts& f) {
       onAServer(f);
       // Overrides the file store set by onAServer; the stored token stays, so the line passes and
       // names the credential's path.
       f.tokenStore = TokenStoreKind::credential;
       f.tokenStoreReason = TokenStoreReason::credentialGiven;
       f.tokenFile = "/run/credentials/tolvin-agent@alice.service/tolvin-token";
     },
     "token-store", true,
     "Token store: systemd's credential "
     "/run/credentials/tolvin-agent@alice.service/tolvin-token, read-only (as the service "
     "manager hands it over).",
     0},
    {"KeyringStoreThatDoesNotAnswer", [](DoctorFacts& f) { f.secretServiceAnswered = false; },
     "token-store", false,
     "which does not answer; start and unlock it, or pair with `tolvin pair "
     "--token-file`",
     1},
    {"NoNotifications", [](DoctorFacts& f) { f.notificationServer = false; }, "notifications",
     false, "no notification server", 0},
    {"NoTray", [](DoctorFacts& f) { f.trayHost = false; }, "tray", false,
     "org.kde.StatusNotifierWatcher", 0},
    {"NoTools", [](DoctorFacts& f) { f.tools.clear(); }, "coding-tools", false,
     "neither Claude Code (claude) nor Codex (codex)", 0},
    {"ToolWithoutVersion",
     [](DoctorFacts& f) {
       // An empty version must leave neither a space nor a gap before the full stop.
       f.tools = {{"Codex", ""}};
     },
     "coding-tools", true, "Coding tools: Codex.", 0},
    {"MultiLineVersion",
     [](DoctorFacts& f) {
       // The line break turns into a space, giving 1.0 built today.
       f.tools = {{"Codex", "1.0\nbuilt today"}};
     },
     "coding-tools", true, "Codex 1.0 built today", 0},
    {"NoFolders", [](DoctorFacts& f) { f.codingFolders.clear(); }, "coding-folders", false,
     "none allowed yet", 0},
    {"ServiceDown",
     [](DoctorFacts& f) {
       // Status 0 means that no HTTP answer came, so the failure text and the time are shown
       // instead. Of the two answers tried next, 502 fails the check, while 404 passes because the
       // service did respond.
       f.manifestStatus = 0;
       f.manifestFailure = "Couldn't connect to server";
       f.manifestTime = 3ms;
     },
     "service", false, "did not answer (Couldn't connect to server) after 3 ms", 1},
    {"ServiceBroken", [](DoctorFacts& f) { f.manifestStatus = 502; }, "service", false,
     "answered 502", 1},
    {"NoManifestYet", [](DoctorFacts& f) { f.manifestStatus = 404; }, "service", true,
     "answered 404 in 120 ms", 0},
    {"NotPaired", [](DoctorFacts& f) { f.tokenStored = false; }, "paired", false, "tolvin pair", 0},
    {"PairedByScript", [](DoctorFacts& f) { f.pairedUser.reset(); }, "paired", true,
     "no recorded user id", 0},
    {"UserIdOnOneLine", [](DoctorFacts& f) { f.pairedUser = "a\nb"; }, "paired", true,
     "user id a b.", 0},
    {"NoAutostart", [](DoctorFacts& f) { f.autostartExists = false; }, "autostart", false,
     "Open at Login", 0},
    {"Package",
     [](DoctorFacts& f) {
       // A packaged copy is told to update through the package manager, and the exit status stays
       // 0 because Tolvin works without updating itself.
       f.install = InstallKind::Package;
       f.bundle = "/opt/tolvin/Tolvin.app";
       f.canReplaceBundle = false;
     },
     "self-update", false, "system's package manager; update it there", 0},
    {"ReadOnlyBundle",
     [](DoctorFacts& f) {
       // The path in the expected sentence is the bundle set by healthy(), as only the kind of
       // install and the right to write change.
       f.install = InstallKind::OtherBundle;
       f.canReplaceBundle = false;
     },
     "self-update", false, "cannot write ~/.local/share/Tolvin/Tolvin.app", 0},
    // Without a key every update fails its check, wherever the copy is.
    {"NoUpdateKey", [](DoctorFacts& f) { f.updateKey = false; }, "self-update", false,
     "no update key (TOLVIN_UPDATE_PUBLIC_KEY), so Tolvin never replaces", 0},
    {"BuildTree", [](DoctorFacts& f) { f.install = InstallKind::BuildTree; }, "install", true,
     "build tree", 0},
    {"BuildTreeUpdates", [](DoctorFacts& f) { f.install = InstallKind::BuildTree; }, "self-update",
     false, "pull and build again", 0},
};

// Uses the case's name as the test's name, so a failure shows up as NoKeyring and not as an index.
INSTANTIATE_TEST_SUITE_P(Facts, DoctorCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DoctorReportTest, TextMarksEachLineAndJsonCarriesTheSameChecks) {
  DoctorFacts facts = healthy();
  facts.inputAccess = false;
  // The byte E9 is not valid UTF-8 by itself, and nlohmann's dump throws on such text by default,
  // so doctorJson has to deal with it.
  facts.pairedUser = std::string("caf\xE9");  // not UTF-8: shown, never a throw
  const auto lines = doctorLines(facts);
  const std::string text = doctorText(lines);
  // The first line has no newline before it, so its mark is looked for at position 0, while the
  // cross for the input line is looked for after a newline.
  EXPECT_EQ(text.rfind("\u2713 Session: ", 0), 0u) << text;
  EXPECT_NE(text.find("\n\u2717 Input: "), std::string::npos) << text;
  // The count equals the number of checks, so the last line ends with a newline too.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);

  const auto json = nlohmann::json::parse(doctorJson(lines));
  // A single needed check that fails, here the input, makes the whole report not ok.
  EXPECT_EQ(json["ok"], false);
  ASSERT_EQ(json["checks"].size(), lines.size());
  // Input is the third check, and this comparison relies on that order. It covers the whole
  // object, so an added or renamed field fails here; the sentence must be the one the text report
  // shows.
  EXPECT_EQ(json["checks"][2],
            (nlohmann::json{
                {"check", "input"}, {"ok", false}, {"needed", true}, {"text", lines[2].text}}));
}

TEST(DoctorReportTest, TheBundlesPlaceTellsHowItWasInstalled) {
  // The kind follows from the path alone. The form with /./ shows that the path is normalised
  // before it is compared, and the same folder layout in another person's home does not count as a
  // per-user install for ann.
  const struct {
    std::optional<std::filesystem::path> bundle;
    InstallKind kind;
  } cases[] = {
      {std::nullopt, InstallKind::BuildTree},
      {"/opt/tolvin/Tolvin.app", InstallKind::Package},
      {"/opt/tolvin/./Tolvin.app", InstallKind::Package},
      {"/home/ann/.local/share/Tolvin/Tolvin.app", InstallKind::PerUser},
      {"/home/bob/.local/share/Tolvin/Tolvin.app", InstallKind::OtherBundle},
      {"/home/ann/Applications/Tolvin.app", InstallKind::OtherBundle},
  };
  for (const auto& c : cases) {
    // The second argument is the home of the person running Tolvin, which separates the ann rows
    // from the bob one.
    EXPECT_EQ(installKindOf(c.bundle, "/home/ann"), c.kind)
        << (c.bundle ? c.bundle->string() : "none");
  }
}

}  // namespace
}  // namespace tolvin
