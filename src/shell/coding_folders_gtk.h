#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

class LocalCoder;

// Asks for project folders: the chosen paths, or none when the person cancels.
using FolderChooser = std::function<std::optional<std::vector<std::string>>()>;

// The desktop's folder chooser: folders only, several at once, confirmed with "Allow".
std::optional<std::vector<std::string>> runFolderChooser();

// Asks for project folders with `choose` and adds the new ones to the coder's folders.
// Cancelling changes nothing.
void chooseCodingFolders(LocalCoder& coder, const FolderChooser& choose = runFolderChooser);

// The "Coding folders" dialog: the folders listed (`home` as "~"), "Add folder…" (the chooser
// above), "Done", and, with folders, "Remove all" (the list emptied without a further
// question). Returns once the dialog and any chooser are closed, after `onClosed` has run in
// every case. Main thread only.
void showCodingFolders(LocalCoder& coder, const std::string& home,
                       const std::function<void()>& onClosed,
                       const FolderChooser& choose = runFolderChooser);

}  // namespace tolvin
