#pragma once

#include <filesystem>
#include <functional>

namespace tolvin {

// Whether this user may replace the bundle at `bundle`: both its folder and the bundle itself are
// writable (the folder first).
bool canReplaceBundle(const std::filesystem::path& bundle);

// Puts the bundle at `staged` in the place of the bundle at `running` with one atomic exchange
// of the two folders, then removes the old copy. When `staged` is on another file system it is
// first copied into a hidden sibling of `running`, so the exchange stays within one folder, and
// removed once the copy is in place. No link is followed: both bundles must be real folders,
// and the copy takes only folders and regular files.
// `verify` is asked about the open folder that is about to be swapped in (the copy, if any);
// the exchange then moves that very folder, or fails.
// Throws an Error, with `running` exactly as it was and no sibling left, when the copy, the
// check or the exchange fails.
void swapInBundle(const std::filesystem::path& running, const std::filesystem::path& staged,
                  const std::function<bool(int bundleFolder)>& verify);

}  // namespace tolvin
