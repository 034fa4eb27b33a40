#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvin {

// "~" and "~/x" under `home`, "~user" and "~user/x" under that user's home folder; other
// paths unchanged. None for "~user" when there is no such user.
std::optional<std::string> expandHome(const std::string& path, const std::string& home);

// The canonical form of `path`: made absolute against the current folder, symbolic links
// resolved, "." and ".." removed, no trailing "/".
std::string canonicalPath(const std::string& path);

// The canonical path of the directory `path` ("~" expanded) when it is one of `folders` or
// lies inside one. An empty entry of `folders` admits nothing; "/" admits only itself.
std::optional<std::string> allowedFolder(const std::string& path,
                                         const std::vector<std::string>& folders,
                                         const std::string& home);

// The folder a task's "folder" argument designates: a path (with "/" or a leading "~"), or the
// bare name, in any letter case, of a coding folder or of a direct subfolder of one.
std::optional<std::string> resolveFolder(const std::string& name,
                                         const std::vector<std::string>& folders,
                                         const std::string& home);

}  // namespace tolvin
