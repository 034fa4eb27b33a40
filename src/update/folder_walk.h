#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.h"

namespace tolvin {

// Walking a bundle or a staging folder from folders already open, never through a symbolic
// link: a link put anywhere in the tree, even after it was checked, is never followed.

// The folder `name` in the open folder `dir` (AT_FDCWD: `name` is a path, whose last name is
// the one not followed). Invalid, with errno set (ELOOP or ENOTDIR for a link), when it is not
// a real folder.
Fd openRealFolder(int dir, const std::string& name);

// Calls `each` with every entry of the open folder `dir` but "." and "..", as it is (a link as
// a link). Throws an Error when the folder cannot be read.
void forEachEntry(int dir,
                  const std::function<void(const std::string& name, const struct stat&)>& each);

// The bytes of the regular file at `relative` ("a/b/c") below the open folder `dir`, through
// real folders only; none when any step is a link or missing, or reading fails.
std::optional<std::string> readRealFile(int dir, std::string_view relative);

// Removes `name` in the open folder `dir` with everything under it, following no link (a link
// is removed itself); a folder of this user's they may not write is made writable to be emptied.
// Nothing when it does not exist; throws an Error when it cannot be removed.
void removeTree(int dir, const std::string& name);

}  // namespace tolvin
