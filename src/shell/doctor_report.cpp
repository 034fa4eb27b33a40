/*
 * Turns the facts found on a computer into the report's sentences and exit status. One function
 * per check picks the wording and says whether the check passed and whether the agent needs it;
 * doctorLines puts the results in order, and the text, the JSON and the exit status are all
 * derived from that list. The line functions read only the DoctorFacts and ask the system nothing,
 * so the same facts give the same report. installKindOf stands apart: it is used earlier, while
 * the facts are being gathered.
 */
#include "shell/doctor_report.h"

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace tolvin {
namespace {

// Wayland wins even when DISPLAY is set, as it is under XWayland: with both set and the desktop
// "GNOME" this gives "Wayland (GNOME)".
std::string sessionName(const DoctorFacts& f) {
  std::string name = f.waylandDisplay || f.sessionType == "wayland" ? "Wayland"
                     : !f.x11Display.empty()                        ? "X11"
                                                                    : "no graphical session";
  if (!f.currentDesktop.empty()) name += " (" + f.currentDesktop + ")";
  return name;
}

// Either sign is enough. Keep it the same as the tests in doctor_command.cpp, which decide whether
// the portal and wlroots facts are gathered at all: if the two differ, the lines below judge
// defaults as though they were findings.
bool wayland(const DoctorFacts& f) {
  return f.waylandDisplay || f.sessionType == "wayland";
}

DoctorLine sessionLine(const DoctorFacts& f) {
  // On Wayland the agent sees and acts through the compositor's own protocols or the desktop's
  // remote-desktop portal, X11 (XWayland) or not: without either it would act blind.
  if (wayland(f)) {
    // A wlroots compositor's own protocols come first: the agent uses them when offered.
    if (f.wlrootsProtocols) {
      return {"session", true, true,
              "Session: " + sessionName(f) +
                  "; agents work through the compositor's screen-copy and virtual input "
                  "protocols (wlroots)."};
    }
    // Version 0 means that no portal answered; any other number passes and is only shown.
    if (f.remoteDesktopPortal == 0) {
      return {"session", false, true,
              "Session: " + sessionName(f) +
                  "; no remote-desktop portal (org.freedesktop.portal.RemoteDesktop) answers on "
                  "the session bus: install xdg-desktop-portal and your desktop's portal "
                  "(xdg-desktop-portal-gnome or xdg-desktop-portal-kde)."};
    }
    return {"session", true, true,
            "Session: " + sessionName(f) +
                "; agents work through the desktop's remote-desktop "
                "portal (version " +
                std::to_string(f.remoteDesktopPortal) + ")."};
  }
  // Wayland has been dealt with above, so an empty DISPLAY here means there is no graphical
  // session at all.
  if (f.x11Display.empty()) {
    return {"session", false, true,
            "Session: none (DISPLAY is not set); run Tolvin inside your desktop session, or "
            "start the agent with tolvin-agent, which makes a display of its own."};
  }
  // With DISPLAY ":0" and the desktop "XFCE": "Session: X11 (XFCE) on display :0."
  return {"session", true, true,
          "Session: " + sessionName(f) + " on display " + f.x11Display + "."};
}

// On Wayland the desktop asks the person when an agent first needs the screen or the input,
// so the portal being there is what can be checked beforehand.
DoctorLine waylandAccessLine(const DoctorFacts& f, const char* check, bool granted,
                             const std::string& title, const std::string& what) {
  // Access already granted is enough by itself, so the portal is not consulted: this passes even
  // when its version is 0.
  if (granted) return {check, true, true, title + ": this desktop lets Tolvin " + what + "."};
  if (f.remoteDesktopPortal == 0) {
    return {check, false, true,
            title + ": needs the desktop's remote-desktop portal to " + what + "."};
  }
  // Passes although nothing is granted yet; it only says that the question can be asked.
  return {check, true, true,
          title + ": your desktop asks whether Tolvin may " + what +
              " the first time an agent needs it (or from Tolvin's permissions window)."};
}

// On a wlroots compositor the agent works on one output, chosen as the agent chooses it.
bool wlrootsWithoutOutput(const DoctorFacts& f) {
  // Protocols without an output are no failure by themselves: wlrootsNoOutput must give a reason,
  // as both output texts are also empty when nobody looked.
  return wayland(f) && f.wlrootsProtocols && !f.wlrootsNoOutput.empty();
}

DoctorLine captureLine(const DoctorFacts& f) {
  // Comes before the general Wayland test, which would pass on granted access or on a portal and
  // so hide that there is no output to show.
  if (wlrootsWithoutOutput(f)) {
    return {"screen-capture", false, true, "Screen sharing: " + f.wlrootsNoOutput};
  }
  if (wayland(f)) {
    DoctorLine line = waylandAccessLine(f, "screen-capture", f.screenAccess, "Screen sharing",
                                        "share the screen");
    // An output text of "HEADLESS-1, 1920x1080 at 0,0" adds " Agents see and point at the output
    // HEADLESS-1, 1920x1080 at 0,0." to the sentence, whether or not the check passed.
    if (f.wlrootsProtocols && !f.wlrootsOutput.empty()) {
      line.text += " Agents see and point at the output " + f.wlrootsOutput + ".";
    }
    return line;
  }
  if (f.screenAccess)
    return {"screen-capture", true, true, "Screen capture: agents can read the screen."};
  return {"screen-capture", false, true,
          "Screen capture: the X display does not open; run Tolvin in an X11 desktop session."};
}

DoctorLine inputLine(const DoctorFacts& f) {
  // Fails the check as a whole although keys would arrive, since an agent needs the pointer too.
  if (wlrootsWithoutOutput(f)) {
    return {"input", false, true,
            "Remote control: keys reach the desktop, but the pointer has no output to move on. " +
                f.wlrootsNoOutput};
  }
  if (wayland(f)) {
    return waylandAccessLine(f, "input", f.inputAccess, "Remote control",
                             "control the keyboard and pointer");
  }
  if (f.inputAccess) {
    return {"input", true, true, "Input: agents can click and type (XTEST)."};
  }
  // Reading the screen tells the two causes apart: if that works, the display opens and only XTEST
  // is missing; if not, the session itself is the trouble.
  return {"input", false, true,
          f.screenAccess ? "Input: the X server lacks the XTEST extension; enable it (Xorg has it "
                           "by default)."
                         : "Input: needs an X11 desktop session with the XTEST extension."};
}

// Makes the keyring count: where this is true, a silent keyring fails the report and leaves the
// pairing unknown; where it is false, it is only mentioned.
bool tokenInKeyring(const DoctorFacts& f) {
  return f.tokenStore == TokenStoreKind::keyring;
}

// Needed only where the device token is kept in it.
DoctorLine keyringLine(const DoctorFacts& f) {
  const bool needed = tokenInKeyring(f);
  if (f.secretServiceAnswered) {
    return {"secret-service", true, needed,
            needed ? "Secret Service: the keyring answers; the device token is kept there."
                   : "Secret Service: the keyring answers."};
  }
  // Shown as failed but not needed, so the exit status stays as it is. The reason given is the
  // nearest one known: a bus without a keyring, else the recorded bus failure, else simply no bus.
  if (!needed) {
    return {"secret-service", false, false,
            "Secret Service: " +
                (f.sessionBus                  ? std::string("no keyring answers")
                 : f.sessionBusFailure.empty() ? std::string("there is no session bus")
                                               : f.sessionBusFailure) +
                "; not needed here, as the device token is kept in a file."};
  }
  // The missing bus is named ahead of the keyring, as no keyring can be reached until there is
  // one.
  if (!f.sessionBus) {
    return {"secret-service", false, true,
            "Secret Service: the keyring is reached through the session bus, and " +
                (f.sessionBusFailure.empty() ? std::string("there is no session bus")
                                             : f.sessionBusFailure) +
                "; run Tolvin inside your desktop session."};
  }
  return {"secret-service", false, true,
          f.sessionBus ? "Secret Service: no keyring answers; install and start gnome-keyring "
                         "(or KWallet) and unlock it, or pair with `tolvin pair --token-file`."
                       : "Secret Service: there is no session bus (DBUS_SESSION_BUS_ADDRESS); "
                         "run Tolvin inside your desktop session, or pair with `tolvin pair "
                         "--token-file`."};
}

DoctorLine tokenStoreLine(const DoctorFacts& f) {
  const std::string why = " (" + tokenStoreReasonText(f.tokenStoreReason) + ")";
  // A silent keyring fails this line as well as the Secret Service line, each with its own advice.
  if (tokenInKeyring(f)) {
    if (f.secretServiceAnswered) {
      return {"token-store", true, true, "Token store: the keyring" + why + "."};
    }
    return {"token-store", false, true,
            "Token store: the keyring" + why +
                ", which does not answer; start and unlock it, or pair with `tolvin pair "
                "--token-file`."};
  }
  // Any kind other than the keyring and the credential is worded as a file of the person's own.
  const bool credential = f.tokenStore == TokenStoreKind::credential;
  const std::string what = credential ? "systemd's credential " + f.tokenFile + ", read-only"
                                      : "the file " + f.tokenFile + ", only you can read it";
  // The refusal is written to follow the file's name: "is a link" gives "Token store:
  // ~/.config/... is a link, so Tolvin does not use it". The advice differs because a credential
  // is handed over by systemd, while a file can be put right by its owner.
  if (!f.tokenFileRefusal.empty()) {
    return {"token-store", false, true,
            "Token store: " + f.tokenFile + " " + f.tokenFileRefusal +
                ", so Tolvin does not use it; " +
                (credential ? "give the service its own credential (LoadCredential=)."
                            : "make it a file of yours alone (chmod 600) or pair again.")};
  }
  // Also reached when the file does not exist yet, as that leaves no refusal; pairedLine then says
  // that pairing is still to be done.
  return {"token-store", true, true, "Token store: " + what + why + "."};
}

// Never needed: without a notification server the line shows a cross, but the exit status is
// unaffected.
DoctorLine notificationsLine(const DoctorFacts& f) {
  if (f.notificationServer) {
    return {"notifications", true, false, "Notifications: a notification server answers."};
  }
  return {"notifications", false, false,
          "Notifications: no notification server on the session bus; install one (dunst, "
          "xfce4-notifyd) or use a desktop that has one."};
}

DoctorLine trayLine(const DoctorFacts& f) {
  if (f.trayHost) return {"tray", true, false, "Tray: the desktop shows Tolvin's status icon."};
  return {"tray", false, false,
          "Tray: no tray host (org.kde.StatusNotifierWatcher); on GNOME add the AppIndicator "
          "extension; Tolvin's menus stay in its window."};
}

DoctorLine toolsLine(const DoctorFacts& f) {
  if (f.tools.empty()) {
    return {"coding-tools", false, false,
            "Coding tools: neither Claude Code (claude) nor Codex (codex) was found on your login "
            "shell's PATH; install one to run coding tasks."};
  }
  std::vector<std::string> shown;
  for (const auto& tool : f.tools) {
    // A tool without a version is shown by its name alone, with no trailing space. The version is
    // text from elsewhere, so it goes through oneLine: doctorText gives each check a single line.
    shown.push_back(tool.version.empty() ? tool.name : tool.name + " " + oneLine(tool.version, 60));
  }
  return {"coding-tools", true, false, "Coding tools: " + join(shown, ", ") + "."};
}

DoctorLine foldersLine(const DoctorFacts& f) {
  if (f.codingFolders.empty()) {
    return {"coding-folders", false, false,
            "Coding folders: none allowed yet; add one with \"Coding folders…\" in Tolvin's "
            "menu."};
  }
  return {"coding-folders", true, false, "Coding folders: " + join(f.codingFolders, ", ") + "."};
}

// A status of 404 in 120 ms passes as "answered 404 in 120 ms", and 200 is left out as the
// ordinary case. A 503 fails as "answered 503 after 120 ms", and status 0 means no answer came,
// with the failure text in brackets if there is one.
DoctorLine serviceLine(const DoctorFacts& f) {
  const std::string took = std::to_string(f.manifestTime.count()) + " ms";
  // Any answer below 500 shows the service is there; a missing manifest is the updater's concern.
  if (f.manifestStatus >= 200 && f.manifestStatus < 500) {
    return {"service", true, true,
            "Service: " + f.manifestUrl + " answered" +
                (f.manifestStatus == 200 ? "" : " " + std::to_string(f.manifestStatus)) + " in " +
                took + "."};
  }
  const std::string why = f.manifestStatus != 0 ? "answered " + std::to_string(f.manifestStatus)
                          : f.manifestFailure.empty()
                              ? "did not answer"
                              : "did not answer (" + oneLine(f.manifestFailure) + ")";
  return {"service", false, true,
          "Service: " + f.manifestUrl + " " + why + " after " + took +
              "; check the network, or the \"appURL\" setting."};
}

DoctorLine pairedLine(const DoctorFacts& f) {
  // Has to come first: with a silent keyring tokenStored is false only because nobody could tell,
  // and the next test would wrongly say "not yet".
  if (tokenInKeyring(f) && !f.secretServiceAnswered) {
    return {"paired", false, false, "Paired: unknown, as the keyring does not answer."};
  }
  // A token file that was refused ends here too, since its token is not counted as stored.
  if (!f.tokenStored) {
    return {"paired", false, false,
            "Paired: not yet; sign in in Tolvin's window (or use `tolvin pair`)."};
  }
  // The user id comes from the settings and may hold any bytes, so it is decoded and put on one
  // line before it is shown.
  if (f.pairedUser)
    return {"paired", true, false,
            "Paired: for user id " + oneLine(decodeUtf8Lossy(*f.pairedUser), 256) + "."};
  return {"paired", true, false, "Paired: with a device token, for no recorded user id."};
}

DoctorLine autostartLine(const DoctorFacts& f) {
  if (f.autostartExists) {
    return {"autostart", true, false,
            "Autostart: Tolvin opens at login (" + f.autostartEntry + ")."};
  }
  return {"autostart", false, false,
          "Autostart: Tolvin does not open at login; turn on \"Open at Login\" in its menu."};
}

// Passes in each case: it tells where this copy runs from and judges nothing.
DoctorLine installLine(const DoctorFacts& f) {
  switch (f.install) {
    case InstallKind::Package:
      return {"install", true, false,
              "Installed: by the system's package manager, in " + f.bundle + "."};
    case InstallKind::PerUser:
      return {"install", true, false, "Installed: for this user, in " + f.bundle + "."};
    case InstallKind::OtherBundle:
      return {"install", true, false, "Installed: as a bundle, in " + f.bundle + "."};
    // Leaves the switch for the return below it, which also ends the function for the compiler.
    case InstallKind::BuildTree:
      break;
  }
  return {"install", true, false, "Installed: no, running from a build tree."};
}

DoctorLine updateLine(const DoctorFacts& f) {
  // The tests go from the broadest reason to the narrowest: a build tree and a package are updated
  // by other means, so neither the key nor the folder matters for them. After that a missing key
  // outweighs a writable folder, and only a copy with both reports that it can update itself.
  if (f.install == InstallKind::BuildTree) {
    return {"self-update", false, false,
            "Updates: a build tree does not update itself; pull and build again."};
  }
  if (f.install == InstallKind::Package) {
    return {"self-update", false, false,
            "Updates: Tolvin was installed by your system's package manager; update it there."};
  }
  // Every update fails its check without a key: the updater never replaces this copy.
  if (!f.updateKey) {
    return {"self-update", false, false,
            "Updates: this build has no update key (TOLVIN_UPDATE_PUBLIC_KEY), so Tolvin never "
            "replaces itself; install a release or update it by hand."};
  }
  if (f.canReplaceBundle) return {"self-update", true, false, "Updates: Tolvin can update itself."};
  return {"self-update", false, false,
          "Updates: this user cannot write " + f.bundle +
              " or its folder, so Tolvin cannot update itself; update it by hand."};
}

}  // namespace

// Sorts by path alone. With home "/home/me", the bundle "/home/me/.local/share/Tolvin/Tolvin.app"
// is PerUser, "/opt/tolvin/Tolvin.app" is Package, and any other path is OtherBundle.
InstallKind installKindOf(const std::optional<std::filesystem::path>& bundle,
                          const std::filesystem::path& home) {
  if (!bundle) return InstallKind::BuildTree;
  // Compares the written paths without touching the disk: "/opt/tolvin/./Tolvin.app" matches the
  // package's place, but a link elsewhere that leads there does not.
  const auto same = [&](const std::filesystem::path& place) {
    return bundle->lexically_normal() == place.lexically_normal();
  };
  if (same(kPackageBundle)) return InstallKind::Package;
  // With an empty home the joined path would be a relative one, which says nothing about whose
  // folder it is.
  if (!home.empty() && same(home / kPerUserBundle)) return InstallKind::PerUser;
  return InstallKind::OtherBundle;
}

// The order here is the order of both the text and the JSON. Scripts should find a check by its
// key, not by its position.
std::vector<DoctorLine> doctorLines(const DoctorFacts& facts) {
  return {sessionLine(facts),    captureLine(facts),       inputLine(facts),  keyringLine(facts),
          tokenStoreLine(facts), notificationsLine(facts), trayLine(facts),   toolsLine(facts),
          foldersLine(facts),    serviceLine(facts),       pairedLine(facts), autostartLine(facts),
          installLine(facts),    updateLine(facts)};
}

// The mark follows ok alone, so a cross can also stand beside a check that is not needed and the
// command still exit with 0.
std::string doctorText(const std::vector<DoctorLine>& lines) {
  std::string text;
  for (const auto& line : lines) text += (line.ok ? "\u2713 " : "\u2717 ") + line.text + "\n";
  return text;
}

std::string doctorJson(const std::vector<DoctorLine>& lines) {
  nlohmann::json checks = nlohmann::json::array();
  for (const auto& line : lines) {
    // A braced list of pairs that each begin with a string becomes a JSON object, so this appends
    // one object per check.
    checks.push_back(
        {{"check", line.check}, {"ok", line.ok}, {"needed", line.needed}, {"text", line.text}});
  }
  // The overall "ok" comes from the exit status, so the two cannot disagree: it stays true while
  // only unneeded checks fail.
  const nlohmann::json report{{"ok", doctorExitStatus(lines) == 0}, {"checks", checks}};
  // Texts read from settings may hold bytes that are not UTF-8: shown, never a throw.
  return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Only a check both needed and failed counts: a missing tray alone gives 0, an unreachable service
// gives 1, and an empty list gives 0.
int doctorExitStatus(const std::vector<DoctorLine>& lines) {
  for (const auto& line : lines) {
    if (line.needed && !line.ok) return 1;
  }
  return 0;
}

}  // namespace tolvin
