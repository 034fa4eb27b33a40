#pragma once

#include <filesystem>
#include <string>

namespace tolvin {

// The person's home folder: $HOME, else the password database; never ends in "/".
std::string homeDirectory();
// XDG base folders, with their usual defaults under the home folder.
std::filesystem::path xdgConfigHome();
std::filesystem::path xdgDataHome();
std::filesystem::path xdgStateHome();

}  // namespace tolvin
