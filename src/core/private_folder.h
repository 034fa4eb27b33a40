#pragma once

#include <filesystem>

#include "core/fd.h"

namespace tolvin {

// Tolvin's own folders (settings, activity history, web data) are the person's alone: no other
// user of the computer may read what is in them, or put anything there.

// The folder `relative` ("a" or "a/b") below `base`, open. `base` is the person's (an XDG base
// folder, which may be a link) and is made, mode 700, where missing. Every folder of `relative`
// is Tolvin's own and is reached without following a link, unless the person made the link
// (what it names is then checked as the folder would be): a missing one is made (mode 700);
// one of this user's that nobody else may write in is kept, with the group's and others' bits
// taken off (a 755 one becomes 700, and so does a 775 one whose group is the person's own with
// nobody else in it, as umask 002 makes them); one of another user's, or one that others may
// write in (anything in it may have been put there by someone else), is moved aside to
// "<name>.unsafe"
// (".unsafe.2"... when taken), one line on standard error says so, and a new one is made.
// Throws an Error when the folder cannot be had: something that is not a folder (a file,
// another user's link) stands in its place, or the unsafe one cannot be moved aside.
Fd makePrivateFolder(const std::filesystem::path& base, const std::filesystem::path& relative);

// Takes the group's and others' permission bits off everything below the open folder `dir`
// (what another program made there with the usual umask: a 755 folder becomes 700, a 644 file
// 600), following no link. A folder already private is not walked: nobody else reaches into
// it. What cannot be changed is left as it is.
void makeTreePrivate(int dir);

}  // namespace tolvin
