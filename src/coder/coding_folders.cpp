#include "coder/coding_folders.h"

#include <algorithm>

#include "coder/folder_admission.h"
#include "core/text.h"

namespace tolvin {

CodingFoldersDialogText codingFoldersDialogText(const std::vector<std::string>& folders,
                                                const std::string& home) {
  std::string list;
  if (folders.empty()) {
    list = "No folders yet.";
  } else {
    std::vector<std::string> lines;
    lines.reserve(folders.size());
    for (const std::string& folder : folders) {
      lines.push_back("\u2022 " + abbreviateTilde(folder, home));
    }
    list = join(lines, "\n");
  }
  CodingFoldersDialogText dialog{
      .message = "Coding folders",
      .text = list +
              "\n\nTolvin agents can run coding tasks in these folders with your own Claude Code "
              "or Codex. Each task saves a git checkpoint first.",
      .buttons = {"Add folder\u2026", "Done"}};
  if (!folders.empty()) dialog.buttons.push_back("Remove all");
  return dialog;
}

std::vector<std::string> withChosenFolders(std::vector<std::string> folders,
                                           const std::vector<std::string>& chosen) {
  for (const std::string& path : chosen) {
    const std::string canonical = canonicalPath(path);
    if (std::find(folders.begin(), folders.end(), canonical) == folders.end()) {
      folders.push_back(canonical);
    }
  }
  return folders;
}

}  // namespace tolvin
