#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvin {

// The canonical form of `path`: "~" expanded (when asked), made absolute against the current
// folder, symbolic links resolved, "." and ".." removed, no trailing "/".
std::string canonicalPath(const std::string& path, const std::string& home, bool expandHome);

// The canonical path of the directory `path` when it lies inside (or is) one of `folders`.
std::optional<std::string> allowedFolder(const std::string& path,
                                         const std::vector<std::string>& folders,
                                         const std::string& home);

// The folder a task's "folder" argument designates: a path (with "/" or a leading "~"), or the
// bare name, in any letter case, of a coding folder or of a direct subfolder of one.
std::optional<std::string> resolveFolder(const std::string& name,
                                         const std::vector<std::string>& folders,
                                         const std::string& home);

}  // namespace tolvin
