#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// An installed desktop entry, as far as choosing one by name needs it.
struct DesktopEntry {
  std::string id;          // "org.mozilla.firefox.desktop"
  std::string name;        // its Name, in the person's language
  std::string executable;  // the program its Exec line starts, without its folder
  bool shown = true;       // neither Hidden nor NoDisplay
};

// The entry a person means by `text`, from entries in order of preference (the first of each id
// only). Compared without case and the spaces and tabs around the text: a shown entry whose
// Name it is; else one whose id it is, with or without ".desktop" (hidden ones too, as naming
// the file is deliberate); else a shown entry named by the last dotted part of its id
// ("firefox" for org.mozilla.firefox.desktop) or by its executable.
std::optional<std::size_t> chooseDesktopEntry(const std::vector<DesktopEntry>& entries,
                                              std::string_view text);

// Whether a window's application id (a Wayland app_id) is that of the desktop entry with this
// id ("org.example.Notes.desktop") and StartupWMClass (empty for none): the id without
// ".desktop", or the class, compared without case.
bool appIdNamesEntry(std::string_view appId, const std::string& entryId, std::string_view wmClass);

}  // namespace tolvin
