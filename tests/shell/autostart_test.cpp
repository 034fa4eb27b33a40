/*
 * Tests the login entry from its text up to its life on disk. The first tests call free functions
 * that quote a program path, place the entry, choose the program it names and decide whether a
 * pairing writes it. The text is judged by reading it back through GLib's key file and shell
 * parsers, so the tests depend on what would be started and not on one way of quoting. The fixture
 * tests then drive an Autostart object against a real entry file and a real settings file, because
 * a pairing writes the entry and also a flag that outlives it.
 */
#include "shell/autostart.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/prefs.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;

// The program and arguments a session starts from `entry`, read as GLib reads a desktop entry:
// the Exec value unescaped as a string of the file, then split by the quoting rules.
std::vector<std::string> startedArguments(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> out;
  // A text that does not load, has no Exec or does not split leaves the result empty, so the
  // caller's comparison fails instead of the helper crashing.
  if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
    // The file's own escapes must be undone before the shell quoting: a backslash written as four
    // inside a double-quoted argument becomes two here and one in the split below.
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    // Field codes: only a doubled percent sign may appear; GLib expands it to one.
    std::string expanded;
    // The doubled sign is copied once and its twin skipped, so /srv/100%%/tolvin becomes
    // /srv/100%/tolvin. The null test covers an entry without Exec.
    for (const char* c = exec; c != nullptr && *c != '\0'; ++c) {
      expanded += *c;
      if (*c == '%' && c[1] == '%') ++c;
    }
    gchar** argv = nullptr;
    if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
      for (gchar** a = argv; *a != nullptr; ++a) out.emplace_back(*a);
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(file);
  return out;
}

TEST(AutostartEntry, StartsTheProgramInTheBackgroundWhateverItsPathHolds) {
  // The paths take the quoting rules in turn: spaces, both kinds of quote, characters a shell
  // would expand, the percent sign, a tab with shell operators, and letters outside ASCII.
  const std::string paths[] = {
      "/opt/tolvin/Tolvin.app/Contents/Linux/tolvin",
      "/home/ann/My Apps/Tolvin.app/Contents/Linux/tolvin",
      "/home/o'brien/\"quoted\"/tolvin",
      "/srv/$HOME/`id`/back\\slash/tolvin",
      "/srv/100%/tolvin",
      "/srv/tab\there/semi;colon&amp|pipe/(x)*?#~/tolvin",
      "/home/ann/Programme/Töl vin/tolvin",
  };
  for (const std::string& path : paths) {
    const std::string entry = autostartEntry(path);
    // Equality of the whole vector also catches a path that was split in two or an extra argument.
    EXPECT_EQ(startedArguments(entry), (std::vector<std::string>{path, "--background"})) << entry;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
    // The newlines on both sides make the match a whole line, not part of a longer value.
    for (const char* line : {"\nType=Application\n", "\nName=Tolvin\n", "\nTerminal=false\n"}) {
      EXPECT_NE(entry.find(line), std::string::npos) << line << " in " << entry;
    }
  }
  // A plain path stays as it is.
  EXPECT_EQ(desktopExecArgument("/usr/bin/tolvin"), "/usr/bin/tolvin");
}

TEST(AutostartEntry, LivesInTheAutostartFolderUnderTheApplicationsId) {
  EXPECT_EQ(autostartFile("/home/ann/.config", "app.tolvin.Tolvin"),
            fs::path("/home/ann/.config/autostart/app.tolvin.Tolvin.desktop"));
}

TEST(AutostartEntry, NamesTheInstalledCommandOnlyWhenItLeadsToTheRunningExecutable) {
  testing::TempDir dir;
  const fs::path self = dir.path() / "Tolvin.app" / "tolvin";
  const fs::path other = dir.path() / "other" / "tolvin";
  for (const auto& program : {self, other}) {
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
  }
  const fs::path toSelf = dir.path() / "bin-self", toOther = dir.path() / "bin-other",
                 missing = dir.path() / "bin-missing", copy = dir.path() / "bin-copy";
  fs::create_symlink(self, toSelf);
  fs::create_symlink(other, toOther);
  // The copy has the same bytes as the running program but is another file, so a comparison by
  // content would wrongly accept it.
  fs::copy_file(self, copy);
  struct Case {
    fs::path link;
    fs::path named;
  };
  // Only the link that resolves to the program itself is named; a link elsewhere, a missing path
  // and a copy fall back to the program's own path.
  const Case cases[] = {{toSelf, toSelf}, {toOther, self}, {missing, self}, {copy, self}};
  for (const Case& c : cases) EXPECT_EQ(autostartProgram(self, c.link), c.named) << c.link;
}

TEST(AutostartEntry, TheFirstPairingWritesItOnceAndOnlyWhereTestsAskUnderTheTestProfile) {
  struct Case {
    bool writtenBefore, testProfile, testAsks, writes;
  };
  // The rows amount to: not written before, and either outside the test profile or asked for by
  // the test.
  const Case cases[] = {
      {false, false, false, true}, {false, false, true, true}, {true, false, false, false},
      {false, true, false, false}, {false, true, true, true},  {true, true, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writesAutostartOnPairing(c.writtenBefore, c.testProfile, c.testAsks), c.writes)
        << c.writtenBefore << c.testProfile << c.testAsks;
  }
}

// Holds one settings file and one entry path for a test, so several Autostart objects made in it
// share the stored flag. The directory is declared first because the other two members build their
// paths from it.
class AutostartTest : public ::testing::Test {
 protected:
  Autostart make(bool testProfile = false, bool testAsks = false) {
    return Autostart(prefs_, file_, "/opt/tolvin/bin/tolvin", testProfile, testAsks);
  }
  testing::TempDir dir_;
  Prefs prefs_{dir_.path() / "settings" / "settings.json"};
  const fs::path file_ = dir_.path() / "config" / "autostart" / "app.tolvin.Tolvin.desktop";
};

TEST_F(AutostartTest, APersonWhoRemovedTheEntryIsNeverGivenItBack) {
  Autostart autostart = make();
  EXPECT_FALSE(autostart.enabled());
  autostart.paired();
  ASSERT_TRUE(autostart.enabled()) << "the first pairing did not write the entry";
  std::ostringstream text;
  text << std::ifstream(file_).rdbuf();
  EXPECT_EQ(text.str(), autostartEntry("/opt/tolvin/bin/tolvin"));
  // A second Prefs on the same path shows that the flag reached the disk and not just the memory
  // of the first.
  EXPECT_TRUE(Prefs(prefs_.path()).boolFor(kAutostartWrittenKey));

  // Unchecked in a menu, or deleted by hand: pairing again, in this run or the next, leaves it.
  EXPECT_TRUE(autostart.setEnabled(false));
  EXPECT_FALSE(autostart.enabled());
  autostart.paired();
  EXPECT_FALSE(autostart.enabled());
  ASSERT_TRUE(autostart.setEnabled(true));
  // Removed behind the object's back, so the stored flag is the one thing left that tells the next
  // run the entry was once written.
  fs::remove(file_);
  Prefs nextRun(prefs_.path());
  Autostart(nextRun, file_, "/opt/tolvin/bin/tolvin", false, false).paired();
  EXPECT_FALSE(fs::exists(file_));

  // Checked again, it comes back.
  EXPECT_TRUE(autostart.setEnabled(true));
  EXPECT_TRUE(autostart.enabled());
}

TEST_F(AutostartTest, UnderTheTestProfileOnlyATestThatAsksGetsTheEntry) {
  make(/*testProfile=*/true, /*testAsks=*/false).paired();
  EXPECT_FALSE(fs::exists(file_));
  // The refused pairing leaves no flag either, which is why the asking one below still counts as
  // the first.
  EXPECT_FALSE(prefs_.has(kAutostartWrittenKey));
  make(/*testProfile=*/true, /*testAsks=*/true).paired();
  EXPECT_TRUE(fs::exists(file_));
}

TEST_F(AutostartTest, AnEntryThatCannotBeWrittenIsReportedAndNotRemembered) {
  // A file where the autostart folder should be.
  fs::create_directories(file_.parent_path().parent_path());
  // A regular file in the folder's place makes the write fail whatever rights the test runs with.
  std::ofstream(file_.parent_path()) << "not a folder";
  Autostart autostart = make();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(autostart.setEnabled(true));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Tolvin will not open at login"),
            std::string::npos);
  EXPECT_FALSE(autostart.enabled());
  // The next pairing tries again: nothing was written yet.
  EXPECT_FALSE(prefs_.has(kAutostartWrittenKey));
  fs::remove(file_.parent_path());
  // The same object is used again, so the failed attempt must not have left it in a state that
  // blocks a later write.
  autostart.paired();
  EXPECT_TRUE(autostart.enabled());
}

}  // namespace
}  // namespace tolvin
