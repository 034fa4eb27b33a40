#pragma once

#include <filesystem>

namespace tolvin {

// Shows `file` selected in the desktop's file manager (the FileManager1 ShowItems call on the
// session bus); when no file manager answers, opens the folder holding it with its default
// application. Returns at once; nothing is reported.
void revealInFileManager(const std::filesystem::path& file);

}  // namespace tolvin
