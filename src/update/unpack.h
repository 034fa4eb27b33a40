#pragma once

#include <filesystem>

namespace tolvin {

// Unpacks a zip (or tar) archive into `staging`, an existing folder, never writing outside it.
// Throws an Error, leaving what was unpacked so far inside `staging`, when the archive cannot be
// read or an entry could reach outside: an absolute path, a ".." in a path, a device, pipe or
// socket, a hard link to a path of that kind, a symbolic link whose target is absolute, climbs
// above the folder, or climbs after naming a folder (which may itself be a link), a path
// through a symbolic link, or a second entry for a path already unpacked. Files keep their
// permission bits without set-user-ID, set-group-ID and sticky bits.
void unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& staging);

}  // namespace tolvin
