#pragma once

#include <filesystem>

namespace tolvin {

// Whether some process this user may look at (this one included) holds the file open for
// writing, as /proc/<pid>/fd and fdinfo tell. A writer owned by another user is not seen.
bool heldOpenForWriting(const std::filesystem::path& file);

}  // namespace tolvin
