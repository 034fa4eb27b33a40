#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tolvin {

// The name a page suggested for a download, made safe to create inside the download folder:
// only its last path component ("/" and "\" both separate), valid UTF-8, without control or
// text-direction characters, without leading dots (so neither hidden nor "." or "..") and
// surrounding spaces, at most 240 bytes (the stem is shortened, the extension kept); "download"
// when nothing is left.
std::string cleanDownloadName(std::string_view suggested);

// The first name that is not `taken`: the name itself, then the stem, a space and 2, 3, …
// followed by "." and the extension (the text after the last dot) when there is one:
// report.pdf, report 2.pdf, report 3.pdf; notes, notes 2; archive.tar.gz, archive.tar 2.gz.
std::string freeDownloadName(std::string_view name,
                             const std::function<bool(const std::string&)>& taken);

}  // namespace tolvin
