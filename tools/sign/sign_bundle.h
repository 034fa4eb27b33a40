#pragma once

#include <filesystem>
#include <string>

#include "signing_key.h"

namespace tolvin::sign {

// Writes the bundle's CodeResources (identifier, team, every file's digest and mode) and its
// signature, replacing earlier ones. Throws an Error.
void signBundle(const std::filesystem::path& bundle, const SigningKey& key,
                const std::string& identifier, const std::string& team);

}  // namespace tolvin::sign
