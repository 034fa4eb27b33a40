#pragma once

#include <string>
#include <vector>

namespace tolvin {

// What the "Coding folders" dialog says and offers.
struct CodingFoldersDialogText {
  std::string message;               // "Coding folders"
  std::string text;                  // the folders, one per line, then what they are for
  std::vector<std::string> buttons;  // in order: "Add folder…", "Done", and "Remove all"
};

// The dialog for `folders` (stored order), with `home` written as "~" at their start.
CodingFoldersDialogText codingFoldersDialogText(const std::vector<std::string>& folders,
                                                const std::string& home);

// `folders` with each of `chosen` appended, in order, unless the list already holds the very
// same text. Chosen paths are stored canonical (links resolved), so that the entry names the
// directory the person picked even if a link on its way is later pointed elsewhere, and so
// that a link to a folder already listed canonically is not listed twice.
std::vector<std::string> withChosenFolders(std::vector<std::string> folders,
                                           const std::vector<std::string>& chosen);

}  // namespace tolvin
