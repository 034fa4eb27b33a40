/*
 * Builds a desktop entry that starts the program at login and keeps it on disk as the "open at
 * login" setting. The entry's text comes from free functions, with the program path passed through
 * two layers of escaping, and Autostart writes or removes the file. The file's presence is the
 * setting itself, while a separate preference remembers that it was once written. That preference
 * is what stops a later pairing from bringing back an entry the person removed.
 */
#include "shell/autostart.h"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "core/prefs.h"
#include "core/text.h"

namespace tolvin {
namespace fs = std::filesystem;

std::string desktopExecArgument(std::string_view argument) {
  // Characters a desktop launcher reads as shell syntax: an argument holding one is quoted.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument is quoted too, since it would otherwise vanish from the command line.
  const bool quoted = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
  std::string exec;
  for (const char c : argument) {
    // Inside quotes, these four are escaped with a backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
    // The four escaped characters are all in kReserved, so a backslash is added only when the
    // quotes are too.
    exec += c;
  }
  std::string out = quoted ? "\"" + exec + "\"" : exec;
  // Then the value is a string of the file: backslashes and control characters are escaped
  // again, and a percent sign is a field code unless doubled.
  std::string value;
  // Runs over the quoted form, so backslashes added above are doubled here: $5 becomes "\$5" and
  // then "\\$5" in the file. A percent sign needs no quotes, so 50% becomes just 50%%.
  for (const char c : out) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string autostartEntry(const fs::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tolvin\n"
         "Comment=Lets your Tolvin agents use this computer\n"
         "Exec=" +
         desktopExecArgument(program.string()) + " " + kBackgroundOption +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

fs::path autostartFile(const fs::path& configHome, std::string_view appId) {
  return configHome / "autostart" / (std::string(appId) + ".desktop");
}

fs::path autostartProgram(const fs::path& self, const fs::path& installedLink) {
  std::error_code ec;
  // Both calls return false on an error, so a missing or dangling link falls back to `self`.
  if (fs::is_symlink(installedLink, ec) && fs::equivalent(installedLink, self, ec)) {
    return installedLink;
  }
  return self;
}

bool writesAutostartOnPairing(bool writtenBefore, bool testProfile, bool testAsksForIt) {
  return !writtenBefore && (!testProfile || testAsksForIt);
}

Autostart::Autostart(Prefs& prefs, fs::path file, fs::path program, bool testProfile,
                     bool testAsksForIt)
    : prefs_(prefs),
      file_(std::move(file)),
      program_(std::move(program)),
      testProfile_(testProfile),
      testAsksForIt_(testAsksForIt) {}

// Asks the disk on each call, so a change made by hand shows; a lookup error counts as not there.
bool Autostart::enabled() const {
  std::error_code ec;
  return fs::exists(file_, ec);
}

bool Autostart::setEnabled(bool on) {
  std::error_code ec;
  const std::string shown = decodeUtf8Lossy(file_.string());
  if (!on) {
    // Removing an entry that is already gone is no error and returns true. The written-once
    // preference stays set.
    fs::remove(file_, ec);
    if (ec) {
      std::fprintf(stderr, "tolvin: could not remove %s: %s\n", shown.c_str(),
                   ec.message().c_str());
      return false;
    }
    return true;
  }
  fs::create_directories(file_.parent_path(), ec);
  // Written aside and renamed, so that the session never starts half an entry.
  fs::path part = file_;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << autostartEntry(program_);
    out.close();
    // Checked after close, so that a failed flush counts as well as a failed open or write.
    if (!out) ec = std::make_error_code(std::errc::io_error);
  }
  if (!ec) fs::rename(part, file_, ec);
  if (ec) {
    fs::remove(part, ec);
    std::fprintf(stderr, "tolvin: could not write %s; Tolvin will not open at login\n",
                 shown.c_str());
    return false;
  }
  // Set only once the rename succeeded: after a failed first write, the next pairing tries again.
  prefs_.setBool(kAutostartWrittenKey, true);
  return true;
}

void Autostart::paired() {
  if (writesAutostartOnPairing(prefs_.boolFor(kAutostartWrittenKey), testProfile_,
                               testAsksForIt_)) {
    setEnabled(true);
  }
}

}  // namespace tolvin
