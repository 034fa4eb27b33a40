#include "platform/desktop_entry_choice.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(DesktopEntryChoiceTest, NameBeforeIdBeforeItsLastPartOrProgram) {
  // In order of preference, as the data folders list them.
  const std::vector<DesktopEntry> entries = {
      {"org.mozilla.firefox.desktop", "Firefox Web Browser", "firefox", true},
      {"org.gnome.Terminal.desktop", "Terminal", "gnome-terminal-server", true},
      {"xterm.desktop", "XTerm", "xterm", true},
      {"debian-xterm.desktop", "XTerm", "xterm", true},
      {"editor.desktop", "Terminal", "ed", true},  // a later entry of the same Name
      {"secret-tool.desktop", "Secret Tool", "secret-tool", false},
      {"files.desktop", "Firefox", "nautilus", true},  // a Name beats another's id part
      {"helper.desktop", "Helper", "helper", false},
      {"org.example.Hidden.desktop", "Shown Elsewhere", "hidden-prog", false},
  };
  struct Case {
    const char* text;
    std::optional<std::size_t> chosen;
  };
  const std::vector<Case> cases = {
      {"Firefox Web Browser", 0},
      {"  terminal\t", 1},                 // trimmed, any case; the first of that Name
      {"xterm", 2},                        // a Name
      {"firefox", 6},                      // a Name before another entry's id part
      {"org.mozilla.firefox", 0},          // the id without ".desktop"
      {"ORG.MOZILLA.FIREFOX.DESKTOP", 0},  // and with it
      {"gnome-terminal-server", 1},        // the program it starts
      {"debian-xterm", 3},                 // the id
      {"secret tool", std::nullopt},       // a hidden entry's Name
      {"secret-tool", 5},                  // its id
      {"hidden", std::nullopt},            // a hidden entry's id part
      {"hidden-prog", std::nullopt},       // nor its program
      {"org.example.hidden", 8},           // only its id
      {"ed", 4},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"nothing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseDesktopEntry(entries, c.text), c.chosen) << c.text;
}

TEST(DesktopEntryChoiceTest, AnAppIdIsTheEntryIdOrItsWindowClass) {
  struct Case {
    const char* appId;
    const char* entryId;
    const char* wmClass;
    bool names;
  };
  const std::vector<Case> cases = {
      {"org.example.Notes", "org.example.Notes.desktop", "", true},
      {"ORG.EXAMPLE.NOTES", "org.example.Notes.desktop", "", true},  // without case
      {"org.example.Notes.desktop", "org.example.Notes.desktop", "", false},
      {"notes", "org.example.Notes.desktop", "", false},  // no last-part guess
      {"notes-window", "org.example.Notes.desktop", "Notes-Window", true},
      {"org.example.Notes", "org.example.Notes.desktop", "Other", true},
      {"", "org.example.Notes.desktop", "", false},  // no id names nothing
      {"notes", "notes", "", true},                  // an id without the suffix
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appIdNamesEntry(c.appId, c.entryId, c.wmClass), c.names)
        << c.appId << " " << c.entryId;
  }
}

}  // namespace
}  // namespace tolvin
