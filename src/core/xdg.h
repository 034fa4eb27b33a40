#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvin {

// The person's home folder: $HOME, else the password database; never ends in "/".
std::string homeDirectory();
// XDG base folders, with their usual defaults under the home folder.
std::filesystem::path xdgConfigHome();
std::filesystem::path xdgDataHome();
std::filesystem::path xdgStateHome();
// The data folders after the home one, in order of preference ($XDG_DATA_DIRS, else
// /usr/local/share and /usr/share); relative entries are left out.
std::vector<std::filesystem::path> xdgDataDirs();

}  // namespace tolvin
