#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/token_store_choice.h"

namespace tolvin {

// How this copy of Tolvin came onto the computer, told by where its bundle is.
enum class InstallKind { Package, PerUser, OtherBundle, BuildTree };

inline constexpr const char* kPackageBundle = "/opt/tolvin/Tolvin.app";
inline constexpr const char* kPerUserBundle = ".local/share/Tolvin/Tolvin.app";  // under home

InstallKind installKindOf(const std::optional<std::filesystem::path>& bundle,
                          const std::filesystem::path& home);

struct CodingTool {
  std::string name;  // "Claude Code"
  std::string version;
};

// What `tolvin doctor` found on this computer; every field is a plain observation, so the
// report's wording and exit status can be checked without a desktop.
struct DoctorFacts {
  std::string sessionType;      // XDG_SESSION_TYPE
  std::string currentDesktop;   // XDG_CURRENT_DESKTOP
  std::string x11Display;       // DISPLAY, empty when unset
  bool waylandDisplay = false;  // WAYLAND_DISPLAY is set
  // The version of the desktop portal's RemoteDesktop interface on the session bus; 0: none.
  unsigned remoteDesktopPortal = 0;
  // The compositor offers wlroots' screen copy and virtual pointer and keyboard protocols.
  bool wlrootsProtocols = false;
  // There, the output the agent sees and points at ("HEADLESS-1, 1920x1080 at 0,0"), else
  // why there is none (as the agent's errors say it); both empty when not looked at.
  std::string wlrootsOutput;
  std::string wlrootsNoOutput;
  bool screenAccess = false;
  bool inputAccess = false;
  bool sessionBus = false;
  std::string sessionBusFailure;  // why there is none: "there is no session bus (...)"
  bool secretServiceAnswered = false;
  bool notificationServer = false;
  bool trayHost = false;
  std::vector<CodingTool> tools;
  std::vector<std::string> codingFolders;  // as shown to the person ("~/src")
  std::string manifestUrl;
  long manifestStatus = 0;  // 0: no answer
  std::string manifestFailure;
  std::chrono::milliseconds manifestTime{0};
  // Where the device token is kept, and why there.
  TokenStoreKind tokenStore = TokenStoreKind::keyring;
  TokenStoreReason tokenStoreReason = TokenStoreReason::secretService;
  std::string tokenFile;         // a file or credential store's file, as shown ("~/.config/...")
  std::string tokenFileRefusal;  // why that file is not used ("is a link"); empty when it is
  bool tokenStored = false;      // known only when the store answered
  std::optional<std::string> pairedUser;
  std::string autostartEntry;
  bool autostartExists = false;
  InstallKind install = InstallKind::BuildTree;
  std::string bundle;  // empty in a build tree
  bool canReplaceBundle = false;
  // The updater's own check: this build has a key to verify updates with (the update's
  // signature is checked against it; the running copy's own is not).
  bool updateKey = false;
};

struct DoctorLine {
  std::string check;  // a stable key for scripts: "screen-capture"
  bool ok = false;
  bool needed = false;  // the agent cannot work without it
  std::string text;     // one sentence: what works, or what to do
};

// The report, in the order it is shown.
std::vector<DoctorLine> doctorLines(const DoctorFacts& facts);
// One line per check, "✓ " or "✗ " and its sentence.
std::string doctorText(const std::vector<DoctorLine>& lines);
// {"ok": bool, "checks": [{"check", "ok", "needed", "text"}...]}
std::string doctorJson(const std::vector<DoctorLine>& lines);
// 1 when a needed check failed, else 0.
int doctorExitStatus(const std::vector<DoctorLine>& lines);

}  // namespace tolvin
