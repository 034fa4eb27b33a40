#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvin {

class Prefs;

// The setting that remembers the login entry was written once: a person who removed it again
// does not get it back.
inline constexpr const char* kAutostartWrittenKey = "autostartWritten";

// The option the login entry starts Tolvin with: no window, only the tray and the agent.
inline constexpr const char* kBackgroundOption = "--background";

// One argument of a desktop entry's Exec key, quoted where the key's rules need it and escaped
// as a string value of the file ("\\" for a backslash, "%%" for a percent sign).
std::string desktopExecArgument(std::string_view argument);

// The whole XDG autostart entry that starts `program` with --background at login.
std::string autostartEntry(const std::filesystem::path& program);

// Where the entry lives: `configHome`/autostart/`appId`.desktop.
std::filesystem::path autostartFile(const std::filesystem::path& configHome,
                                    std::string_view appId);

// The program the entry names: `installedLink` (the command a package puts on PATH) when it leads
// to the running executable `self`, so that the entry keeps working across reinstalls; else
// `self`.
std::filesystem::path autostartProgram(const std::filesystem::path& self,
                                       const std::filesystem::path& installedLink);

// Whether the first pairing writes the entry: never twice, and under the test profile only when
// the test asks for it (tests point the configuration folder elsewhere).
bool writesAutostartOnPairing(bool writtenBefore, bool testProfile, bool testAsksForIt);

// "Open at Login": the entry on disk, added or removed by the person, written by itself once,
// at the first pairing. Main thread.
class Autostart {
 public:
  // `testProfile`, `testAsksForIt`: as writesAutostartOnPairing takes them.
  Autostart(Prefs& prefs, std::filesystem::path file, std::filesystem::path program,
            bool testProfile, bool testAsksForIt);

  // Whether the entry is there (the person may have removed it by hand).
  bool enabled() const;
  // Writes or removes the entry; false, with one line on standard error, when that failed.
  bool setEnabled(bool on);
  // The computer was paired: the entry is written unless it ever was before.
  void paired();

 private:
  Prefs& prefs_;
  const std::filesystem::path file_;
  const std::filesystem::path program_;
  const bool testProfile_;
  const bool testAsksForIt_;
};

}  // namespace tolvin
