#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace tolvin {

// Whether this user may replace the bundle at `bundle`: both its folder and the bundle itself are
// writable (the folder first).
bool canReplaceBundle(const std::filesystem::path& bundle);

// The renames the swap makes, each between names in open folders: the system's own, unless a
// test stands in for them. Each answers 0, or -1 with errno set, as the system call does.
struct SwapCalls {
  // The two names trade places in one step (renameat2 with RENAME_EXCHANGE).
  std::function<int(int fromDir, const char* from, int toDir, const char* to)> exchange;
  // `from` takes the name `to` (renameat).
  std::function<int(int fromDir, const char* from, int toDir, const char* to)> rename;
};
const SwapCalls& systemSwapCalls();

// Puts the bundle `staged` of the open folder `stagingFolder` in the place of the bundle at
// `running` with one atomic exchange of the two folders, then removes the old copy. Every name is
// taken from a folder held open, so none can be put elsewhere between the check and the move.
// When the staged bundle is on another file system it is first copied into a hidden sibling of
// `running`, so the exchange stays within one folder, and removed once the copy is in place.
// Where the file system cannot exchange two names (NFS, SMB, eCryptfs, many FUSE file systems)
// the old bundle is renamed aside to a hidden sibling, the new one renamed into its place, and
// the old one removed; when the second rename fails the old bundle is renamed back. No link is
// followed: both bundles must be real folders, and the copy takes only folders and regular files.
// `verify` is asked about the open folder that is about to be swapped in (the copy, if any);
// the exchange or the renames then move that very folder, or fail.
// Throws an Error, with `running` exactly as it was and no sibling left, when the copy, the
// check, the exchange or the renames fail.
void swapInBundle(const std::filesystem::path& running, int stagingFolder,
                  const std::string& staged, const std::function<bool(int bundleFolder)>& verify,
                  const SwapCalls& calls = systemSwapCalls());

// Removes what interrupted swaps left beside the bundle at `running`: the hidden copies and old
// bundles named after it and a process that is no longer running. Those of this process, and of
// any process still running (another copy's install may be under way), stay, and so does
// everything while no bundle is at `running`. What cannot be removed stays too.
void removeSwapLeftovers(const std::filesystem::path& running);

}  // namespace tolvin
